// The cold preflight against a real server on 127.0.0.1: eight downloads in flight at the server,
// the exact "[LAUNCH]" lines, the job list rules, reuse from a shared root and from a sibling
// instance, fail-fast stops (a failed library, a failing Java branch) and the document errors.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "launch/command_line/library_roots.h"
#include "launch/files/cold_preflight.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/http_server.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;

namespace {

// Repeatable content without a fixed period of 26: with seed 'a', byte 0 is 'a', byte 1 is 'h',
// and byte 13 is 'o' (91 + 1 = 92, 92 % 26 = 14) where i * 7 alone would give 'n'. Two seeds with
// the same size differ in every byte, which gives the tests files that only a hash can tell apart.
std::string payload(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return s;
}

// Other output is dropped and the newlines are stripped, so a run without launch lines gives an
// empty list.
std::vector<std::string> lines_of(const std::string &out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("[LAUNCH]")) lines.push_back(line);
  return lines;
}

// Without a body the entry carries neither size nor sha1, and a file can then only be judged by
// being there.
json::Value library(const std::string &path, const std::string &url,
                    std::optional<std::string> body = std::nullopt) {
  json::Value artifact = {{"path", path}, {"url", url}};
  if (body) {
    artifact["size"] = body->size();
    artifact["sha1"] = util::sha1_hex(*body);
  }
  return {{"name", "x:" + path}, {"downloads", {{"artifact", artifact}}}};
}

// Takes the launcher's own download settings, so the tests run under its real limits apart from
// the connect timeout. The setups below hold only a raw pointer to the client, so each test keeps
// it alive until its runs are over.
std::unique_ptr<net::HttpClient> make_client() {
  auto settings = launch::download_client_settings();
  settings.connect_timeout = 5s;
  return std::move(*net::HttpClient::create(settings));
}

// Holds every request until `count` are in flight at once (then lets all through), so that the
// server's peak shows the runner's limit whatever the machine's load.
class Gate {
public:
  explicit Gate(std::size_t count) : count_(count) {}
  // With a count of 8, requests one to seven wait and the eighth opens the gate for everyone.
  void pass() {
    std::unique_lock lock(mutex_);
    // The gate never closes again: arrivals after the last one counted find it open and go
    // straight through.
    if (++arrived_ >= count_) open_ = true;
    cv_.notify_all();
    // Waiting releases the mutex, so further requests can arrive. The time limit lets a run with
    // too few parallel requests end and fail its checks instead of hanging.
    cv_.wait_for(lock, 20s, [&] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_, arrived_ = 0;
  bool open_ = false;
};

// A path as the launcher prints it: an artifact path's '/' joined with the system's separator.
std::string shown(fs::path path) { return platform::path_to_utf8(path.make_preferred()); }

// Resolves at once, whatever version is asked for. The path is captured by value, since the
// resolver outlives this call.
launch::JavaResolver java_at(fs::path path) {
  return [path](std::uint8_t, const config::LauncherDirs &,
                std::stop_token) -> std::expected<fs::path, std::string> { return path; };
}

// An instance folder in its own temporary directory: the document is game/v.json and libraries go
// below game/libraries.
struct Instance {
  testkit::TempDir dir;
  fs::path game() const { return dir.path() / "game"; }
  // Writes the document to disk, because the preflight reads it from there, and returns the two
  // paths the preflight takes.
  launch::PreflightInstance with_document(const json::Value &document) const {
    dir.write("game/v.json", document.dump());
    return {game() / "v.json", game()};
  }
};

} // namespace

TEST(ColdPreflight, TwentyLibrariesEightInFlightWithTheirLines) {
  testkit::HttpServer server;
  Instance inst;
  Gate gate(8);
  json::Value libraries = json::Value::array();
  std::map<std::string, std::string> bodies;
  for (int i = 0; i < 20; ++i) {
    std::string path = "org/lib" + std::to_string(i) + "/1/lib" + std::to_string(i) + "-1.jar";
    // Sizes run from 1000 to 1703 and the seed changes with each step, so a body saved under a
    // neighbour's path would be noticed.
    bodies[path] = payload(1000 + i * 37, static_cast<char>('a' + i % 5));
    // The body is copied into the handler, while the gate is shared by all twenty.
    server.route_handler("/" + path, [&gate, body = bodies[path]](const testkit::ServedRequest &) {
      gate.pass();
      return Reply::ok(body);
    });
    libraries.push_back(library(path, server.url("/" + path), bodies[path]));
  }
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  testing::internal::CaptureStdout();
  auto java =
      launch::cold_preflight_parallel_downloads(17, inst.with_document({{"libraries", libraries}}),
                                                {}, java_at("/opt/java/bin/java"), {}, setup);
  auto lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, fs::path("/opt/java/bin/java"));
  // Exactly 8 proves both sides: the gate holds the first requests until eight have arrived, so a
  // lower limit could not reach it, and a ninth in flight would raise it.
  EXPECT_EQ(server.peak_concurrency(), 8u);
  EXPECT_EQ(server.request_count(), 20u);
  // One opening line, twenty finished files and one closing line. The iterator arithmetic below
  // relies on this being asserted first.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines.front(), "[LAUNCH] 并发预下载 版本库: 20 个任务，并发度 8");
  EXPECT_EQ(lines.back(), "[LAUNCH] 版本库 预下载完成: 20 个");
  // Kept as a set, since the downloads finish in no fixed order; a line printed twice would leave
  // the set one short.
  std::set<std::string> done(lines.begin() + 1, lines.end() - 1), expected;
  for (const auto &[path, body] : bodies) {
    expected.insert("[LAUNCH] 预下载完成: 版本库 " + path);
    EXPECT_EQ(testkit::read_text(inst.game() / "libraries" / path), body) << path;
  }
  EXPECT_EQ(done, expected);

  // A second run finds everything present: no job, no line, no request.
  server.reset_log();
  testing::internal::CaptureStdout();
  // (through the launch's form: the instance's configuration and the process-wide roots)
  launch::store_shared_library_roots({});
  // Only the document and the game folder are filled in; this path needs nothing else to find the
  // libraries.
  launch::LocalLaunchConfig config;
  config.version_json_path = inst.game() / "v.json";
  config.game_dir = inst.game();
  auto again = launch::cold_preflight_parallel_downloads(17, config, java_at("/opt/java/bin/java"));
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()), std::vector<std::string>{});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LibraryPredownloadJobs, WhichEntriesBecomeJobs) {
  testkit::TempDir dir;
  const fs::path root = dir.path() / "libraries";
  const fs::path shared = dir.path() / "pcl" / "libraries";
  const std::string body = payload(500, 'k');
  // Three files already in the instance: one that matches its entry, one of the wrong length, and
  // one whose entry will have no usable size.
  dir.write("libraries/have/right.jar", body);
  dir.write("libraries/have/short.jar", "abc");
  dir.write("libraries/have/any.jar", "any length");
  dir.write("pcl/libraries/shared/good.jar", body);
  dir.write("pcl/libraries/shared/stale.jar", payload(500, 'q')); // same size, other content

  // Takes the entry by value and the size as JSON, so that sizes no real body could give, such as
  // -1 or a string, can be put in.
  auto with_size = [](json::Value entry, json::Value size) {
    entry["downloads"]["artifact"]["size"] = size;
    return entry;
  };
  // Allowed on osx alone, while not_osx below is allowed everywhere but there. The expected jobs
  // hold the second and not the first, so they apply to a machine that is not osx.
  json::Value osx_only = library("native/osx.jar", "https://m.example/osx.jar");
  osx_only["rules"] = {{{"action", "allow"}, {"os", {{"name", "osx"}}}}};
  json::Value other_arch = library("native/arm.jar", "https://m.example/arm.jar");
  // This entry has no rules; the platform stands only in the classifier at the end of its name.
  other_arch["name"] = "io.netty:epoll:1:linux-aarch_64";
  json::Value not_osx = library("native/win.jar", "https://m.example/win.jar");
  not_osx["rules"] = {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}};
  // The second new/a.jar shares its path with the first, and the first one's address and checks
  // are kept. The entries without an artifact or a url give no job, and have/any.jar gives none
  // because a size of -1 counts as no size, which leaves its presence as the only test.
  json::Value entries = {
      library("new/a.jar", "https://m.example/a.jar", body),
      library("have/right.jar", "https://m.example/right.jar", body),
      library("have/short.jar", "https://m.example/short.jar", body),
      with_size(library("have/any.jar", "https://m.example/any.jar"), -1),
      with_size(library("new/string-size.jar", "https://m.example/s.jar"), "12"),
      library("new/a.jar", "https://m.example/second.jar"),
      {{"name", "no:artifact"}},
      {{"name", "no:url"}, {"downloads", {{"artifact", {{"path", "new/no-url.jar"}}}}}},
      osx_only,
      other_arch,
      not_osx,
      library("../escape.jar", "https://m.example/escape.jar"),
      library("shared/good.jar", "https://m.example/good.jar", body),
      library("shared/stale.jar", "https://m.example/stale.jar", body),
  };
  testing::internal::CaptureStdout();
  auto jobs = launch::build_library_predownload_jobs(entries, root, "版本库", {shared});
  auto lines = lines_of(testing::internal::GetCapturedStdout());
  // Of all the entries passed over, the path leading out of the libraries folder is the only one
  // that prints a line.
  EXPECT_EQ(lines, std::vector<std::string>{"[LAUNCH] 跳过不安全的库路径: 版本库 ../escape.jar"});

  struct Want {
    std::string label, url;
    fs::path target;
    std::optional<std::uint64_t> size;
    // Only whether a hash is present; its value is not compared.
    bool sha1;
  };
  // In the order of the entries. A size given as the string "12" is treated as absent, so that job
  // carries no size, while have/short.jar is fetched because its 3 bytes are not the 500 listed.
  std::vector<Want> want = {
      {"版本库 new/a.jar", "https://m.example/a.jar", root / "new/a.jar", 500, true},
      {"版本库 have/short.jar", "https://m.example/short.jar", root / "have/short.jar", 500, true},
      {"版本库 new/string-size.jar", "https://m.example/s.jar", root / "new/string-size.jar",
       std::nullopt, false},
      {"版本库 native/win.jar", "https://m.example/win.jar", root / "native/win.jar", std::nullopt,
       false},
      // The shared root is read only: a stale copy there is fetched into the instance.
      {"版本库 shared/stale.jar", "https://m.example/stale.jar", root / "shared/stale.jar", 500,
       true},
  };
  // Asserted, because the loop indexes jobs by the length of want.
  ASSERT_EQ(jobs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(jobs[i].label, want[i].label);
    EXPECT_EQ(jobs[i].url, want[i].url);
    EXPECT_EQ(jobs[i].target, want[i].target);
    EXPECT_EQ(jobs[i].size, want[i].size);
    EXPECT_EQ(jobs[i].sha1.has_value(), want[i].sha1);
  }
}

// Enough shared copies to be checked on several threads: each one that differs from its entry
// (by size or by content) and only those become jobs, in entry order.
TEST(LibraryPredownloadJobs, ManySharedCopiesEachCheckedAgainstItsEntry) {
  testkit::TempDir dir;
  const fs::path shared = dir.path() / "pcl" / "libraries";
  json::Value entries = json::Value::array();
  std::vector<std::string> want;
  // The remainder of i by 5 picks the kind of copy: 0 and 2 are exact, 1 has one bit flipped, 3 is
  // a byte short and 4 is missing. That leaves 72 of the 120 as jobs, 24 of each bad kind.
  for (int i = 0; i < 120; ++i) {
    const std::string path = "g/lib" + std::to_string(i) + ".jar";
    const std::string body = payload(2000 + i, static_cast<char>('a' + i % 7));
    std::string copy = body;
    // i stays below 120 and the bodies have at least 2000 bytes, so the index is in range.
    if (i % 5 == 1) copy[i] ^= 1;                             // same size, other content
    if (i % 5 == 3) copy.pop_back();                          // one byte short
    if (i % 5 != 4) dir.write("pcl/libraries/" + path, copy); // i % 5 == 4: none there
    entries.push_back(library(path, "https://m.example/" + path, body));
    if (i % 5 != 0 && i % 5 != 2) want.push_back("版本库 " + path);
  }
  auto jobs =
      launch::build_library_predownload_jobs(entries, dir.path() / "libraries", "版本库", {shared});
  std::vector<std::string> labels;
  for (const auto &job : jobs)
    labels.push_back(job.label);
  // The order counts too: copies checked on several threads must still be reported in entry order.
  EXPECT_EQ(labels, want);
}

// Where a job's file comes from, with the lines it prints and what the server was asked.
TEST(RunLibraryPredownloads, ReusesSharedAndSiblingCopiesBeforeTheNetwork) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string body = payload(700, 'c');
  server.route("/lib.jar", Reply::ok(body));
  // The instance sits two levels below modpacks, so that inst1 in the same pack folder is its
  // sibling; the sibling lookup depends on this layout.
  const fs::path inst = dir.path() / "modpacks" / "pack" / "inst2";
  const fs::path target = inst / "libraries" / "g" / "lib.jar";
  const fs::path shared = dir.path() / "prism" / "libraries";
  // In the third row the shared copy has the right 700 bytes but other content, so only the hash
  // rejects it and the search goes on to the sibling. In the fourth the copy has 699 bytes and
  // there is no sibling, which leaves one request to the server.
  struct Case {
    const char *name;
    std::string shared_copy, sibling_copy; // empty: none
    std::string line;                      // the reuse line, "" when downloaded
    std::size_t requests;
  } cases[] = {
      {"shared root", body, "", "[LAUNCH] 复用外层 libraries 文件: {shared} -> {target}", 0},
      {"sibling instance", "", body, "[LAUNCH] 复用本地实例缓存: {sibling} -> {target}", 0},
      {"stale shared copy, sibling wins", payload(700, 'z'), body,
       "[LAUNCH] 复用本地实例缓存: {sibling} -> {target}", 0},
      {"shared copy of another size", body.substr(1), "", "", 1},
  };
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are cleared for each row, or the target left by the row before would already
    // satisfy the job.
    fs::remove_all(dir.path() / "modpacks");
    fs::remove_all(dir.path() / "prism");
    fs::create_directories(inst);
    if (!c.shared_copy.empty()) dir.write("prism/libraries/g/lib.jar", c.shared_copy);
    if (!c.sibling_copy.empty())
      dir.write("modpacks/pack/inst1/libraries/g/lib.jar", c.sibling_copy);
    server.reset_log();
    // The job is made by hand because the job builder would drop a library with a good shared
    // copy, and the runner's own reuse would then never be reached.
    std::vector<launch::LibraryPredownloadJob> jobs = {{body.size(), util::sha1_hex(body),
                                                        server.url("/lib.jar"), target,
                                                        "版本库 g/lib.jar", "g/lib.jar"}};
    testing::internal::CaptureStdout();
    auto r = launch::run_library_predownloads(jobs, "版本库", false, {shared}, {}, setup);
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(r) << r.error();
    // A reused file counts as a success just like a downloaded one.
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(testkit::read_text(target), body);
    EXPECT_EQ(server.request_count(), c.requests);
    std::vector<std::string> want = {"[LAUNCH] 并发预下载 版本库: 1 个任务，并发度 8"};
    if (!std::string(c.line).empty()) {
      std::string line = c.line;
      // A key that the line does not contain changes nothing, so all three replacements can be
      // made for every row.
      auto put = [&line](const std::string &key, const fs::path &p) {
        if (auto at = line.find(key); at != std::string::npos)
          line.replace(at, key.size(), shown(p));
      };
      put("{shared}", shared / "g" / "lib.jar");
      put("{sibling}", dir.path() / "modpacks/pack/inst1/libraries/g/lib.jar");
      put("{target}", target);
      want.push_back(line);
    }
    // With a single job the order is fixed: the reuse line comes between the opening line and this
    // one, and the list can be compared exactly.
    want.push_back("[LAUNCH] 预下载完成: 版本库 g/lib.jar");
    want.push_back("[LAUNCH] 版本库 预下载完成: 1 个");
    EXPECT_EQ(lines, want);
    if (!c.shared_copy.empty()) { // the shared root is never written
      EXPECT_EQ(testkit::read_text(shared / "g" / "lib.jar"), c.shared_copy);
    }
  }
}

// A library of the longest name a file may have (255 bytes) is copied from the shared root.
TEST(RunLibraryPredownloads, CopiesALibraryOfTheLongestNameFromTheSharedRoot) {
  testkit::TempDir dir;
  const std::string body = payload(600, 'e');
  // With 255 bytes the name has no room for a suffix: a temporary file called after the library
  // plus an ending would exceed the limit and could not be created.
  const std::string name = "g/" + std::string(255, 'n');
  dir.write("prism/libraries/" + name, body);
  const fs::path target = dir.path() / "game" / "libraries" / name;
  // The address is never asked, as the copy in the shared root matches both size and hash.
  std::vector<launch::LibraryPredownloadJob> jobs = {{body.size(), util::sha1_hex(body),
                                                      "http://127.0.0.1:9/unused.jar", target,
                                                      "版本库 x", name}};
  testing::internal::CaptureStdout();
  auto r =
      launch::run_library_predownloads(jobs, "版本库", false, {dir.path() / "prism" / "libraries"});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(target), body);
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(target.parent_path()))
    left.push_back(e.path().filename().string());
  // The folder holds the library alone, so whatever the copy used on the way is gone.
  EXPECT_EQ(left, std::vector<std::string>{std::string(255, 'n')});
}

TEST(RunLibraryPredownloads, FailuresSkippedOrFailingFast) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  Reply stalled = Reply::ok("never");
  // An hour is far beyond the length of the test, so these requests can end only by being
  // cancelled.
  stalled.delay = 1h;
  for (int i = 0; i < 3; ++i)
    server.route("/ok" + std::to_string(i) + ".jar", Reply::ok("body" + std::to_string(i)));
  for (int i = 0; i < 6; ++i)
    server.route("/slow" + std::to_string(i) + ".jar", stalled);
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  // The jobs have no size or hash, so any body the server answers with is accepted and only the
  // HTTP status decides.
  auto job = [&](const std::string &name) {
    return launch::LibraryPredownloadJob{std::nullopt, std::nullopt, server.url("/" + name),
                                         dir.path() / "libraries" / name,
                                         "Forge installer 库 " + name};
  };

  // Skipped: the closing line counts only the successes.
  std::vector<launch::LibraryPredownloadJob> four = {job("ok0.jar"), job("missing.jar"),
                                                     job("ok1.jar"), job("ok2.jar")};
  testing::internal::CaptureStdout();
  auto skipped = launch::run_library_predownloads(four, "Forge installer 库", true, {}, {}, setup);
  auto lines = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, 3u);
  // The same text serves both halves: as the tail of the skip line here, and as the returned error
  // when failures are not skipped.
  const std::string missing_error =
      "Forge installer 库 missing.jar: HTTP 下载请求失败，HTTP 状态码: "
      "404 Not Found；PowerShell 下载失败: " +
      server.url("/missing.jar");
  // Searched for among the lines, since the four downloads may finish in any order; only the
  // closing line has a fixed place.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[LAUNCH] 跳过预下载失败任务: " + missing_error),
            lines.end());
  EXPECT_EQ(lines.back(), "[LAUNCH] Forge installer 库 预下载完成: 3 个");

  // Not skipped: the 404 ends the run while six downloads still wait for their answer.
  std::vector<launch::LibraryPredownloadJob> jobs;
  // Six stalled jobs and the failing one make seven, within the limit of eight. With eight stalled
  // jobs in front, the 404 would never get a slot and the run could not fail fast.
  for (int i = 0; i < 6; ++i)
    jobs.push_back(job("slow" + std::to_string(i) + ".jar"));
  jobs.push_back(job("missing.jar"));
  auto began = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  auto failed = launch::run_library_predownloads(jobs, "Forge installer 库", false, {}, {}, setup);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), missing_error);
  // Far above what cancelling takes and far below the hour's delay: waiting for the stalled
  // answers would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(fs::exists(dir.path() / "libraries" / ("slow" + std::to_string(i) + ".jar")));
}

TEST(ColdPreflight, AFailingJavaBranchStopsThePredownload) {
  testkit::HttpServer server;
  Instance inst;
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by the mutex, because the server's handler sets it and the Java branch reads it on
  // another thread.
  bool requested = false;
  server.route_handler("/slow.jar", [&](const testkit::ServedRequest &) {
    {
      // The lock ends with the inner block, before the waiting branch is woken, so that branch can
      // take the mutex at once.
      std::lock_guard lock(mutex);
      requested = true;
    }
    cv.notify_all();
    Reply r = Reply::ok("never");
    r.delay = 1h;
    return r;
  });
  // The Java branch fails once the library download is in flight at the server.
  launch::JavaResolver failing = [&](std::uint8_t, const config::LauncherDirs &,
                                     std::stop_token) -> std::expected<fs::path, std::string> {
    // Gives up after 20 seconds, so the branch still fails if no request comes, and the request
    // count below then shows what went wrong.
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 20s, [&] { return requested; });
    return std::unexpected(std::string("未找到 Java 17"));
  };
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  auto began = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  auto r = launch::cold_preflight_parallel_downloads(
      17, inst.with_document({{"libraries", {library("a/slow.jar", server.url("/slow.jar"))}}}), {},
      failing, {}, setup);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // The caller gets the Java error that caused the stop, not the cancellation the library download
  // meets as a result.
  EXPECT_EQ(r.error(), "未找到 Java 17");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
  // One request: the cancelled download is not tried again.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(fs::exists(inst.game() / "libraries" / "a" / "slow.jar"));
}

// A stop request while a library's body is half way leaves nothing behind: no library, no
// temporary file.
TEST(ColdPreflight, AStopMidDownloadLeavesNoFileBehind) {
  testkit::HttpServer server;
  Instance inst;
  Reply stalled = Reply::ok(payload(4000, 'm'));
  // The server sends 1000 of the 4000 bytes and then nothing more, so the download has begun its
  // file but cannot finish it.
  stalled.stall_after = 1000;
  server.route("/a/slow.jar", stalled);
  const fs::path folder = inst.game() / "libraries" / "a";
  fs::create_directories(folder);
  // The downloader's temporary name carries the process id, and the download runs inside this test
  // process. If that naming changes, the wait below times out and created stays false.
  const fs::path temporary =
      folder / ("slow.jar.download-" + std::to_string(platform::current_pid()) + ".tmp");
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  std::stop_source stop;
  // Declared outside the block because the thread writes it; it is read only after the thread has
  // been joined.
  std::expected<fs::path, std::string> r;
  bool created = false;
  auto instance =
      inst.with_document({{"libraries", {library("a/slow.jar", server.url("/a/slow.jar"))}}});
  testing::internal::CaptureStdout();
  {
    // The destructor joins at the end of the block, so the result and the captured output are
    // complete before they are read. The variable's name does not hide the namespace, since a name
    // before :: is looked up only among namespaces and types.
    std::jthread launch([&] {
      r = launch::cold_preflight_parallel_downloads(17, instance, {}, java_at("/opt/java"),
                                                    stop.get_token(), setup);
    });
    // The body stalls half way, so the temporary file stays until the stop.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Leaves the loop as soon as the file is seen, or at the deadline. The stop is requested in
    // both cases, otherwise the join could wait on the stalled download.
    while (!(created = fs::exists(temporary)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    stop.request_stop();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(created);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "版本库 a/slow.jar: " + std::string(launch::kDownloadCancelled));
  EXPECT_EQ(server.request_count(), 1u);
  std::vector<std::string> left;
  // Folders are not counted, as the test made libraries/a itself.
  for (const auto &e : fs::recursive_directory_iterator(inst.game()))
    if (!e.is_directory()) left.push_back(fs::relative(e.path(), inst.game()).generic_string());
  EXPECT_EQ(left, std::vector<std::string>{"v.json"});
}

TEST(ColdPreflight, VersionDocumentErrors) {
  struct Case {
    const char *name;
    std::optional<std::string> document; // nullopt: no file
    std::string error;                   // "" : success without a line
    bool prefix = false;
  } cases[] = {
      {"missing", std::nullopt, "读取实例版本元数据失败: No such file or directory (os error 2)"},
      {"not JSON", "{\"libraries\": [", "解析实例版本元数据失败: ", true},
      {"no libraries", R"({"id":"x"})", "实例版本元数据缺少 libraries 字段"},
      {"libraries not an array", R"({"libraries":{}})", "实例版本元数据缺少 libraries 字段"},
      {"empty libraries", R"({"libraries":[]})", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    if (c.document) dir.write("game/v.json", *c.document);
    testing::internal::CaptureStdout();
    // No client is passed: none of these documents leads to a download.
    auto r = launch::cold_preflight_parallel_downloads(
        8, {dir.path() / "game" / "v.json", dir.path() / "game"}, {}, java_at("/usr/bin/java"));
    auto out = testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The whole output is compared, not just the launch lines, so an empty library list must be
      // entirely silent.
      EXPECT_EQ(out, "");
    } else {
      ASSERT_FALSE(r);
      // The parser's own words follow the prefix and are not pinned down here.
      if (c.prefix)
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      else
        EXPECT_EQ(r.error(), c.error);
    }
  }
}

// An artifact whose own path holds a folder named "libraries" is looked up at that same path in
// every shared root, never at the part of it below its inner "libraries" folder.
TEST(ColdPreflight, SharedRootsAreSearchedAtTheWholeArtifactPath) {
  const std::string path = "com/example/libraries/foo/1.0/foo-1.0.jar";
  const std::string inner = "foo/1.0/foo-1.0.jar"; // the path below the inner "libraries"
  const std::string body = payload(900, 'f');
  const std::string other = payload(900, 'x'); // same length, other content
  // A copy in the second root still makes a job, which the runner then fills by copying, without a
  // request. The look-alikes have the right length but lie at the inner path, so they must be
  // ignored and the file downloaded. A copy in the first root already counts as present, so there
  // is no job and no line.
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // below the test folder
    std::string reused_from; // the reuse line's source below the test folder, "" for none
    std::size_t requests;
    bool job; // the first root's copy makes no job at all
  } cases[] = {
      {"copy in the second root", {{"second/" + path, body}}, "second/" + path, 0, true},
      {"look-alikes at the inner path only",
       {{"first/" + inner, other}, {"second/" + inner, other}},
       "",
       1,
       true},
      {"copy in the first root", {{"first/" + path, body}}, "", 0, false},
  };
  testkit::HttpServer server;
  server.route("/" + path, Reply::ok(body));
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Instance inst;
    for (const auto &[file, content] : c.files)
      inst.dir.write(file, content);
    // The order matters: the job builder's presence test accepts a copy in the first root, while
    // one in the second is found only when the job runs.
    const launch::SharedLibraryRoots roots = {inst.dir.path() / "first",
                                              inst.dir.path() / "second"};
    // Both roots exist in every row, including those that put no file in one of them.
    fs::create_directories(roots[0]);
    fs::create_directories(roots[1]);
    // Only a size: a look-alike of that length would pass the presence test.
    json::Value entry = library(path, server.url("/" + path));
    entry["downloads"]["artifact"]["size"] = body.size();
    server.reset_log();
    testing::internal::CaptureStdout();
    auto r =
        launch::cold_preflight_parallel_downloads(17, inst.with_document({{"libraries", {entry}}}),
                                                  roots, java_at("/opt/java/bin/java"), {}, setup);
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.request_count(), c.requests);
    const fs::path target = inst.game() / "libraries" / path;
    std::vector<std::string> want;
    if (c.job) {
      want.push_back("[LAUNCH] 并发预下载 版本库: 1 个任务，并发度 8");
      if (!std::string(c.reused_from).empty())
        want.push_back("[LAUNCH] 复用外层 libraries 文件: " + shown(inst.dir.path() / c.reused_from) +
                       " -> " + shown(target));
      want.push_back("[LAUNCH] 预下载完成: 版本库 " + path);
      want.push_back("[LAUNCH] 版本库 预下载完成: 1 个");
      // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two bodies
      // of 900 bytes.
      EXPECT_TRUE(testkit::read_text(target) == body) << "the library's content differs";
    } else {
      // The first root's copy is used where it lies, not copied into the instance.
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(lines, want);
  }
}

// The client JAR of the instance's document comes beside the libraries, by the install's own
// downloader and without a line of its own; one that fails here is left to the install.
TEST(ColdPreflight, TheClientJarComesBesideTheLibrariesQuietly) {
  const std::string client = payload(5000, 'c'), lib = payload(700, 'l');
  // The second pass serves a wrong client JAR, to show that its failure changes neither the result
  // nor the lines.
  for (bool good : {true, false}) {
    testkit::HttpServer server;
    Instance inst;
    // Each request waits for the other: only a client fetched beside the libraries passes.
    Gate gate(2);
    server.route_handler("/lib.jar", [&](const testkit::ServedRequest &) {
      gate.pass();
      return Reply::ok(lib);
    });
    server.route_handler("/client.jar", [&](const testkit::ServedRequest &) {
      gate.pass();
      // The wrong body has the same 5000 bytes, so the size check lets it through and only the
      // hash can reject it.
      return Reply::ok(good ? client : payload(5000, 'x'));
    });
    inst.with_document({{"libraries", {library("a/lib.jar", server.url("/lib.jar"), lib)}},
                        {"downloads",
                         {{"client",
                           {{"url", server.url("/client.jar")},
                            {"sha1", util::sha1_hex(client)},
                            {"size", client.size()}}}}}});
    // The roots are state of the whole process; clearing them keeps those stored by another test
    // from supplying the library.
    launch::store_shared_library_roots({});
    launch::LocalLaunchConfig config;
    // The version name gives the client JAR its file name, 1.20.1.jar, beside the document.
    config.version_name = "1.20.1";
    config.version_json_path = inst.game() / "v.json";
    config.game_dir = inst.game();
    testing::internal::CaptureStdout();
    auto done = launch::predownload_version_libraries(config, {});
    auto lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(done) << done.error();
    // Exactly the lines of one library: the count stays at 1 and the client is not mentioned,
    // whether it succeeds or fails.
    EXPECT_EQ(lines, (std::vector<std::string>{"[LAUNCH] 并发预下载 版本库: 1 个任务，并发度 8",
                                               "[LAUNCH] 预下载完成: 版本库 a/lib.jar",
                                               "[LAUNCH] 版本库 预下载完成: 1 个"}));
    // A lower bound, because a client with the wrong hash may be asked for more than once.
    EXPECT_GE(server.request_count(), 2u);
    if (good)
      EXPECT_EQ(testkit::read_text(inst.game() / "1.20.1.jar"), client);
    else // wrong bytes take no name, and leave no temporary file either
      EXPECT_EQ(std::distance(fs::directory_iterator(inst.game()), fs::directory_iterator()), 2)
          << "only v.json and libraries/";
  }
}

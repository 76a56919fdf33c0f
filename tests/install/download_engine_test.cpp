// The download engine against a real server on 127.0.0.1: faults with their texts and request
// counts, checks while streaming, the permit limit, fail-fast joins and cancellation; and over TLS
// with HTTP/2 against nginx (below). After every case the folder holds exactly the files that
// succeeded: nothing partial, no temporary file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/download_engine.h"
#include "net/http_client.h"
#include "platform/path_text.h"
#include "testkit/http_server.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"
#include "util/paths.h"
#include "util/sha1.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;

namespace {

std::vector<std::string> files_under(const fs::path &root) {
  std::vector<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) {
      const auto relative = fs::relative(e.path(), root).generic_string<fs::path::value_type>();
      out.push_back(platform::path_to_utf8(relative));
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::string payload(std::size_t size, char seed = 'a') {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return s;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

install::DownloadTask task(std::string url, fs::path destination) {
  return install::DownloadTask{std::move(url), std::move(destination), std::nullopt, std::nullopt};
}

std::unique_ptr<net::HttpClient> make_client(std::chrono::milliseconds total = 60s) {
  net::HttpClientSettings settings;
  settings.total_timeout = total;
  return std::move(*net::HttpClient::create(settings));
}

Reply encoded(std::string body, const char *encoding) {
  Reply r = Reply::ok(std::move(body));
  r.headers.emplace_back("Content-Encoding", encoding);
  return r;
}

Reply cut(std::string body, std::size_t after) {
  Reply r = Reply::ok(std::move(body));
  r.cut_after = after;
  return r;
}

Reply never_answers() {
  Reply r = Reply::ok("late");
  r.delay = 1h;
  return r;
}

struct FaultCase {
  const char *name;
  std::vector<Reply> replies;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  // Empty: success. "{url}" stands for the task's URL.
  std::string error;
  std::size_t requests;
  // The server never answers: the case runs with a short time limit, and only the start of the
  // error is fixed (libcurl's own text after it carries a measured time).
  bool times_out = false;
};

const std::string body = payload(100000);
const std::string body_sha1 = util::sha1_hex(body);
const std::string wrong_sha1 = "0123456789abcdef0123456789abcdef01234567";

std::vector<FaultCase> streamed_cases() {
  const std::string cut_text = "HTTP error: error reading response body for url ({url}): "
                               "transfer closed with 99000 bytes remaining to read";
  std::string upper_sha1 = body_sha1;
  std::transform(upper_sha1.begin(), upper_sha1.end(), upper_sha1.begin(), ::toupper);
  return {
      {"404 every time",
       {Reply::status_only(404)},
       {},
       {},
       "Download failed: HTTP 404 Not Found for {url}",
       3},
      {"500 every time",
       {Reply::status_only(500)},
       {},
       {},
       "Download failed: HTTP 500 Internal Server Error for {url}",
       3},
      {"unknown status every time",
       {Reply::status_only(599)},
       {},
       {},
       "Download failed: HTTP 599 <unknown status code> for {url}",
       3},
      {"500, 500, then 200",
       {Reply::status_only(500), Reply::status_only(500), Reply::ok(body)},
       body_sha1,
       body.size(),
       "",
       3},
      {"404 then 200", {Reply::status_only(404), Reply::ok(body)}, {}, {}, "", 2},
      {"body cut short every time", {cut(body, 1000)}, {}, {}, cut_text, 3},
      {"connection breaks on the third attempt",
       {Reply::status_only(500), Reply::status_only(503), cut(body, 1000)},
       {},
       {},
       cut_text,
       3},
      {"server never answers",
       {never_answers()},
       {},
       {},
       "HTTP error: operation timed out for url ({url}): ",
       3,
       true},
      {"wrong SHA-1",
       {Reply::ok(body)},
       wrong_sha1,
       {},
       "SHA1 verification failed: SHA1 mismatch: expected " + wrong_sha1 + ", got " + body_sha1,
       3},
      {"wrong SHA-1 once",
       {Reply::ok(payload(100000, 'b')), Reply::ok(body)},
       body_sha1,
       {},
       "",
       2},
      {"SHA-1 in upper case", {Reply::ok(body)}, upper_sha1, {}, "", 1},
      {"longer than its size",
       {Reply::ok(body)},
       {},
       body.size() - 1,
       "Download failed: size mismatch for {url}: expected 99999 bytes, got 100000",
       3},
      {"shorter than its size",
       {Reply::ok(body)},
       {},
       body.size() + 1,
       "Download failed: size mismatch for {url}: expected 100001 bytes, got 100000",
       3},
      {"gzip-encoded body",
       {encoded(testkit::gzip_compress(body), "gzip")},
       body_sha1,
       body.size(),
       "",
       1},
      {"zstd-encoded body",
       {encoded(testkit::zstd_compress(body), "zstd")},
       body_sha1,
       body.size(),
       "",
       1},
      {"empty body", {Reply::ok("")}, "da39a3ee5e6b4b0d3255bfef95601890afd80709", 0, "", 1},
  };
}

using Downloader = install::DownloadResult (*)(install::DownloadTask, install::DownloadPermits *,
                                               const install::DownloadContext &);

void run_fault_table(Downloader downloader, const std::vector<FaultCase> &cases) {
  testkit::HttpServer server;
  // Only the case that waits for the time limit gets a short one: a slow machine must not turn
  // an ordinary transfer into a timeout.
  auto client = make_client();
  auto impatient_client = make_client(300ms);
  install::DownloadContext context;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto &c = cases[i];
    context.client = c.times_out ? impatient_client.get() : client.get();
    testkit::TempDir dir;
    std::string path = "/case" + std::to_string(i);
    server.route_sequence(path, c.replies);
    install::DownloadTask t{server.url(path), dir.path() / "a" / "b" / "file.bin", c.sha1, c.size};
    auto started = std::chrono::steady_clock::now();
    auto result = downloader(t, nullptr, context);
    auto elapsed = std::chrono::steady_clock::now() - started;

    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"a/b/file.bin"}) << c.name;
      EXPECT_EQ(testkit::read_text(t.destination), c.replies.back().body.empty() ? "" : body)
          << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      std::string expected = replace_all(c.error, "{url}", t.url);
      if (c.times_out) {
        EXPECT_TRUE(result.error().message().starts_with(expected))
            << c.name << ": " << result.error().message();
      } else {
        EXPECT_EQ(result.error().message(), expected) << c.name;
      }
      EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{}) << c.name;
    }
    EXPECT_EQ(server.request_count(path), c.requests) << c.name;
    // The back-off between attempts: 20 ms after the first, 40 ms after the second. Measured
    // around the whole call, since the server's clock sees its own scheduling delays.
    if (c.requests >= 2) {
      EXPECT_GE(elapsed, c.requests >= 3 ? 60ms : 20ms) << c.name;
    }
  }
}

} // namespace

TEST(DownloadFileWithRetry, FaultTable) {
  run_fault_table(&install::download_file_with_retry, streamed_cases());
}

TEST(DownloadBytesWithRetry, FaultTable) {
  // The whole-body downloader checks the status like the streamed one: an error page never
  // becomes the file.
  run_fault_table(&install::download_bytes_with_retry, streamed_cases());
}

TEST(DownloadFileWithRetry, FollowsTenRedirectsButNotEleven) {
  testkit::HttpServer server;
  for (int i = 0; i < 11; ++i)
    server.route("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
  server.route("/r11", Reply::ok(body));
  testkit::TempDir dir;
  auto ok = install::download_file_with_retry(task(server.url("/r1"), dir.path() / "ten"), nullptr);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testkit::read_text(dir.path() / "ten"), body);

  auto failed =
      install::download_file_with_retry(task(server.url("/r0"), dir.path() / "eleven"), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "HTTP error: error following redirect for url (" +
                                          server.url("/r0") + "): Maximum (10) redirects followed");
  EXPECT_EQ(server.request_count("/r0"), 3u);
  EXPECT_EQ(server.request_count("/r11"), 1u);
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"ten"});
}

TEST(DownloadFileWithRetry, ReplacesAnExistingFileOnlyWithACompleteOne) {
  testkit::HttpServer server;
  server.route("/new", Reply::ok("new"));
  server.route("/gone", Reply::status_only(404));
  testkit::TempDir dir;
  auto replaced = dir.write("replaced.bin", std::string(5000, 'o'));
  auto kept = dir.write("kept.bin", "old and good");

  ASSERT_TRUE(install::download_file_with_retry(task(server.url("/new"), replaced), nullptr));
  EXPECT_EQ(testkit::read_text(replaced), "new");
  EXPECT_FALSE(install::download_file_with_retry(task(server.url("/gone"), kept), nullptr));
  EXPECT_EQ(testkit::read_text(kept), "old and good");
  EXPECT_EQ(files_under(dir.path()), (std::vector<std::string>{"kept.bin", "replaced.bin"}));
}

// A destination of the longest name a file may have (255 bytes) still gets its temporary file,
// also when the name ends in a multi-byte character that the temporary name must not split.
TEST(DownloadFileWithRetry, DestinationsOfTheLongestNameAFileMayHave) {
  testkit::HttpServer server;
  server.route("/f", Reply::ok(body));
  testkit::TempDir dir;
  const std::string ascii(255, 'n');
  std::string wide(199, 'w'); // then 28 two-byte characters: byte 200 is inside one
  for (int i = 0; i < 28; ++i)
    wide += "\xc3\xa9";
  ASSERT_EQ(wide.size(), 255u);
  for (auto downloader :
       {&install::download_file_with_retry, &install::download_bytes_with_retry}) {
    for (const auto &name : {ascii, wide}) {
      fs::remove_all(dir.path() / "long");
      const fs::path destination = dir.path() / "long" / platform::path_from_utf8(name);
      auto r = downloader(task(server.url("/f"), destination), nullptr, {});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(testkit::read_text(destination), body);
      EXPECT_EQ(files_under(dir.path() / "long"), std::vector<std::string>{name});
    }
  }
}

TEST(DownloadFileWithRetry, DestinationThatCannotBeWrittenIsAnIoErrorNamingIt) {
  testkit::HttpServer server;
  server.route("/f", Reply::ok(body));
  testkit::TempDir dir;
  fs::create_directories(dir.path() / "file.bin" / "inner");
  for (auto downloader :
       {&install::download_file_with_retry, &install::download_bytes_with_retry}) {
    server.reset_log();
    auto r = downloader(task(server.url("/f"), dir.path() / "file.bin"), nullptr, {});
    ASSERT_FALSE(r);
    // Named with the file it could not put in place.
    EXPECT_EQ(r.error().message(),
              "IO error: " + (dir.path() / "file.bin").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(server.request_count("/f"), 3u);
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(dir.path() / "file.bin" / "inner"));
  }
}

TEST(DownloadFileWithRetry, ClosedPermitSetFailsWithoutARequest) {
  testkit::HttpServer server;
  server.route("/f", Reply::ok(body));
  testkit::TempDir dir;
  install::DownloadPermits permits(50);
  permits.close();
  auto r = install::download_file_with_retry(task(server.url("/f"), dir.path() / "f"), &permits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Download failed: Download concurrency semaphore closed");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(DownloadFileWithRetry, SendsOneProgressEventPerChunkOnlyToASender) {
  testkit::HttpServer server;
  const std::string big = payload(3 << 20);
  server.route("/big", Reply::ok(big));
  testkit::TempDir dir;
  std::uint64_t bytes = 0;
  std::size_t events = 0;
  install::EventSender sender = [&](const install::PellixEvent &e) {
    const auto &install_event = std::get<install::InstallEvent>(e.value);
    bytes += std::get<install::InstallProgress>(install_event).bytes;
    ++events;
  };
  install::DownloadContext context;
  context.events = &sender;
  ASSERT_TRUE(install::download_file_with_retry(task(server.url("/big"), dir.path() / "a"), nullptr,
                                                context));
  EXPECT_EQ(bytes, big.size());
  EXPECT_GT(events, 1u);

  bytes = events = 0;
  ASSERT_TRUE(install::download_bytes_with_retry(task(server.url("/big"), dir.path() / "b"),
                                                 nullptr, context));
  EXPECT_EQ(bytes, big.size());
  EXPECT_EQ(events, 1u);
}

TEST(DownloadFilesParallel, StartsFiftyAtOnceInListOrder) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  std::vector<install::DownloadTask> tasks;
  for (int i = 0; i < 120; ++i) {
    std::string path = "/f/" + std::to_string(i);
    // Each request is held 30 ms; the first ones also wait (a few seconds at most) until fifty
    // are in at once, so that a slow machine cannot hide a fifty-first request, nor make fifty
    // look like fewer.
    server.route_handler(path, [&server, i](const testkit::ServedRequest &) {
      auto until = std::chrono::steady_clock::now() + 5s;
      while (server.peak_concurrency() < 50 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      Reply r = Reply::ok("file " + std::to_string(i));
      r.delay = 30ms;
      return r;
    });
    tasks.push_back(task(server.url(path), dir.path() / "out" / std::to_string(i)));
  }
  ASSERT_TRUE(install::download_files_parallel(tasks));
  // Fifty, until the first round of answers lets the limit grow; over HTTP/1.1 never past the
  // host's 64 connections.
  EXPECT_GE(server.peak_concurrency(), 50u);
  EXPECT_LE(server.peak_concurrency(), 64u);
  EXPECT_EQ(server.request_count(), 120u);
  EXPECT_EQ(files_under(dir.path()).size(), 120u);
  EXPECT_EQ(testkit::read_text(dir.path() / "out" / "119"), "file 119");
  // Tasks start in list order: the first fifty to arrive are tasks 0 to 49.
  auto log = server.requests();
  std::vector<std::string> first_wave;
  for (std::size_t i = 0; i < 50; ++i)
    first_wave.push_back(log[i].path);
  std::sort(first_wave.begin(), first_wave.end());
  std::vector<std::string> expected_wave;
  for (int i = 0; i < 50; ++i)
    expected_wave.push_back("/f/" + std::to_string(i));
  std::sort(expected_wave.begin(), expected_wave.end());
  EXPECT_EQ(first_wave, expected_wave);
}

// Each answer is held 100 ms, so more in flight bring more bytes per second and the step's limit
// grows past fifty, up to what the host may have: over HTTP/1.1 its 64 connections, or fewer
// requests when CORVANE_HOST_REQUESTS says so. Requests past the first fifty wait (a few seconds
// at most) until the expected number are in at once, so that a slow machine cannot make the
// peak look lower, while one request too many still shows.
TEST(DownloadFilesParallel, InFlightGrowsFromFiftyToTheHostsLimit) {
  struct Case {
    std::optional<std::string> host_requests;
    std::size_t peak;
  };
  for (const Case &c : {Case{std::nullopt, 64}, Case{"56", 56}, Case{"300", 64}}) {
    SCOPED_TRACE(c.host_requests.value_or("(unset)"));
    testkit::ScopedEnv env({{"CORVANE_HOST_REQUESTS", c.host_requests}});
    testkit::HttpServer server;
    testkit::TempDir dir;
    std::vector<install::DownloadTask> tasks;
    constexpr int kTasks = 400;
    for (int i = 0; i < kTasks; ++i) {
      std::string path = "/f/" + std::to_string(i);
      server.route_handler(path, [&server, i, want = c.peak](const testkit::ServedRequest &) {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (i >= 50 && server.peak_concurrency() < want &&
               std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(1ms);
        Reply r = Reply::ok(payload(2000 + i));
        r.delay = 100ms;
        return r;
      });
      tasks.push_back(task(server.url(path), dir.path() / std::to_string(i)));
    }
    auto client = net::HttpClient::create(); // reads the host's limits
    ASSERT_TRUE(client);
    install::DownloadContext context;
    context.client = client->get();
    ASSERT_TRUE(install::download_files_parallel(tasks, context));
    EXPECT_EQ(server.peak_concurrency(), c.peak);
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(files_under(dir.path()).size(), static_cast<std::size_t>(kTasks));
    EXPECT_EQ(testkit::read_text(dir.path() / "399"), payload(2399));
  }
}

// The rule of the limit, round by round: the bytes per second of each round of answers (as many
// as the limit allowed) against the round before.
TEST(InFlightLimit, DoublesWhileRoundsBringMoreAndStaysOnceOneDoesNot) {
  using Clock = install::InFlightLimit::Clock;
  struct Round {
    double bytes_per_second;
    bool waiting; // tasks waited for a place
  };
  struct Case {
    const char *name;
    std::size_t start, most;
    std::vector<Round> rounds;
    std::vector<std::size_t> limits; // after each round
  };
  const std::vector<Case> cases = {
      {"more each round, up to the most",
       50,
       256,
       {{1e6, true}, {2e6, true}, {4e6, true}, {8e6, true}, {16e6, true}},
       {100, 200, 256, 256, 256}},
      {"the link is full: it stays, even if a later round is faster",
       50,
       256,
       {{1e6, true}, {2e6, true}, {2.2e6, true}, {9e6, true}},
       {100, 200, 200, 200}},
      {"a quarter more is needed",
       50,
       256,
       {{1e6, true}, {1.2e6, true}, {9e6, true}},
       {100, 100, 100}},
      {"no task waited: no growth yet",
       50,
       256,
       {{1e6, false}, {2e6, false}, {4e6, true}, {8e6, true}},
       {50, 50, 100, 200}},
      {"a most below the start keeps the start", 50, 10, {{1e6, true}, {2e6, true}}, {50, 50}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto now = Clock::now();
    install::InFlightLimit limit(c.start, c.most, now);
    for (std::size_t r = 0; r < c.rounds.size(); ++r) {
      // The round's answers, 1 KB each, spread over the time that gives its rate.
      const std::size_t answers = limit.value();
      const auto step = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1000.0 / c.rounds[r].bytes_per_second));
      for (std::size_t a = 0; a < answers; ++a) {
        now += step;
        limit.on_answer(1000, c.rounds[r].waiting, now);
      }
      EXPECT_EQ(limit.value(), c.limits[r]) << "after round " << r + 1;
    }
  }
}

TEST(DownloadFilesParallel, EmptyListMakesNoRequest) {
  testkit::HttpServer server;
  EXPECT_TRUE(install::download_files_parallel({}));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(DownloadFilesParallel, FirstFailureStopsTheRestAndIsReported) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  std::vector<install::DownloadTask> tasks;
  for (int i = 0; i < 120; ++i) {
    std::string path = "/f/" + std::to_string(i);
    Reply r = Reply::ok(payload(1000));
    r.delay = 60s; // ended when the server goes
    server.route(path, i == 7 ? Reply::status_only(404) : r);
    tasks.push_back(task(server.url(path), dir.path() / std::to_string(i)));
  }
  auto started = std::chrono::steady_clock::now();
  auto r = install::download_files_parallel(tasks);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Download failed: HTTP 404 Not Found for " + server.url("/f/7"));
  EXPECT_LT(elapsed, 20s); // long before any held request could have been answered
  EXPECT_EQ(server.request_count("/f/7"), 3u);
  EXPECT_EQ(server.request_count("/f/119"), 0u);
  EXPECT_LE(server.request_count(), 52u); // the first fifty and task 7's two retries
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
}

TEST(DownloadFilesParallel, AFailedAttemptThatWouldBeRetriedIsNotADownloadFailure) {
  // Tasks 0 to 48 fail their first attempt (and would pass the second) at the moment task 49
  // fails for good: only task 49 has failed when the step stops, so its error is the answer.
  testkit::HttpServer server;
  testkit::TempDir dir;
  std::vector<install::DownloadTask> tasks;
  for (int i = 0; i < 49; ++i) {
    std::string path = "/a/" + std::to_string(i);
    server.route_handler(path, [&server, path](const testkit::ServedRequest &) {
      if (server.request_count(path) > 1) return Reply::ok("second");
      auto until = std::chrono::steady_clock::now() + 10s;
      while (server.request_count("/b") < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      return Reply::status_only(500);
    });
    tasks.push_back(task(server.url(path), dir.path() / std::to_string(i)));
  }
  server.route("/b", Reply::status_only(404));
  tasks.push_back(task(server.url("/b"), dir.path() / "b"));

  auto r = install::download_files_parallel(tasks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Download failed: HTTP 404 Not Found for " + server.url("/b"));
  EXPECT_EQ(server.request_count("/b"), 3u);
}

TEST(DownloadFilesParallel, CancellationInTheMiddleReturnsPromptlyAndLeavesNothing) {
  testkit::HttpServer server;
  Reply slow = Reply::ok(payload(8 << 20));
  slow.trickle_bytes = 65536;
  slow.trickle_delay = 20ms;
  server.route("/large", slow);
  testkit::TempDir dir;

  std::stop_source stop;
  install::DownloadContext context;
  context.stop = stop.get_token();
  std::optional<install::DownloadResult> result;
  std::chrono::steady_clock::time_point returned;
  std::thread runner([&] {
    result = install::download_files_parallel({task(server.url("/large"), dir.path() / "big.bin")},
                                              context);
    returned = std::chrono::steady_clock::now();
  });
  // Wait until the download is under way: its temporary file has some bytes.
  bool underway = false;
  for (int i = 0; i < 300 && !underway; ++i) {
    std::this_thread::sleep_for(10ms);
    for (const auto &e : fs::directory_iterator(dir.path()))
      if (e.file_size() > 0 || e.path().filename() != "big.bin") underway = true;
  }
  ASSERT_TRUE(underway);
  std::this_thread::sleep_for(300ms); // past the first write-buffer flush
  auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  runner.join();
  EXPECT_LT(returned - asked, 100ms);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, install::InstallerError::Kind::Cancelled);
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(server.request_count("/large"), 1u);
}

TEST(DownloadPermits, GrantsInRequestOrderAndRefusesOnceClosed) {
  install::DownloadPermits permits(1);
  ASSERT_TRUE(permits.acquire());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      if (permits.acquire()) {
        std::lock_guard lock(m);
        order.push_back(i);
      }
      permits.release();
    });
    std::this_thread::sleep_for(100ms); // queue them in this order
  }
  permits.release();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  ASSERT_TRUE(permits.acquire());
  EXPECT_EQ(permits.acquire(stop.get_token()).error(), install::DownloadPermits::Refusal::stopped);
  permits.close();
  EXPECT_EQ(permits.acquire().error(), install::DownloadPermits::Refusal::closed);
}

// The engine's own client settings on a slow link: a file that keeps moving arrives however long
// it takes (here past a whole-request limit that the settings no longer apply), and one whose
// bytes stop fails once the stall limit has passed, on each of its three attempts.
TEST(DownloadFileWithRetry, SlowButMovingSucceedsAndAStallFailsAfterTheStallLimit) {
  testkit::ScopedEnv stall("CORVANE_DOWNLOAD_STALL_SECONDS", "2");
  auto settings = net::library_client_settings();
  ASSERT_EQ(settings.stall_timeout, std::optional<std::chrono::seconds>(2s));
  settings.total_timeout = 500ms; // what a whole-request limit would cut
  auto client = net::HttpClient::create(settings);
  ASSERT_TRUE(client);
  install::DownloadContext context;
  context.client = client->get();

  testkit::HttpServer server;
  const std::string big = payload(256 * 1024);
  Reply slow = Reply::ok(big);
  slow.trickle_bytes = 16 * 1024; // 16 KiB every 150 ms: some 2.4 s in all, never near 2 s idle
  slow.trickle_delay = 150ms;
  server.route("/slow.bin", slow);
  Reply stalled = Reply::ok(big);
  stalled.stall_after = 1000;
  server.route("/stalled.bin", stalled);

  testkit::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  auto moving = install::download_file_with_retry(
      {server.url("/slow.bin"), dir.path() / "slow.bin", util::sha1_hex(big), big.size()}, nullptr,
      context);
  ASSERT_TRUE(moving) << moving.error().message();
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(server.request_count("/slow.bin"), 1u);
  EXPECT_EQ(util::sha1_file_hex(dir.path() / "slow.bin").value_or(""), util::sha1_hex(big));

  start = std::chrono::steady_clock::now();
  auto stuck = install::download_file_with_retry(
      {server.url("/stalled.bin"), dir.path() / "stalled.bin", std::nullopt, big.size()}, nullptr,
      context);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind, install::InstallerError::Kind::Http) << stuck.error().message();
  EXPECT_EQ(server.request_count("/stalled.bin"), 3u);
  EXPECT_GE(took, 6s); // each attempt waited out the stall limit
  // and not the default 30 s of each attempt (a loaded machine may add a few seconds)
  EXPECT_LT(took, 30s);
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"slow.bin"});
}

// Tasks from a source are built one at a time as a slot frees, never all ahead: when the k-th
// request arrives, at most k + the limit tasks exist, and each is built once.
TEST(DownloadFilesParallel, TasksOfASourceAreBuiltAsTheyStart) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  constexpr std::size_t count = 40, limit = 4;
  std::atomic<std::size_t> built = 0;
  std::mutex mutex;
  std::vector<std::size_t> built_at_arrival;
  for (std::size_t i = 0; i < count; ++i)
    server.route_handler("/f/" + std::to_string(i), [&, i](const testkit::ServedRequest &) {
      {
        std::lock_guard lock(mutex);
        built_at_arrival.push_back(built.load());
      }
      return Reply::ok("file " + std::to_string(i));
    });
  std::vector<int> times_built(count, 0);
  install::DownloadTaskSource source{count, 0, [&](std::size_t i) {
                                       ++times_built[i];
                                       ++built;
                                       return task(server.url("/f/" + std::to_string(i)),
                                                   dir.path() / std::to_string(i));
                                     }};
  install::DownloadContext context;
  context.limits = install::DownloadLimits{.max_concurrent_downloads = limit};
  ASSERT_TRUE(install::run_downloads_parallel(source, install::DownloadMode::whole_body, context));
  ASSERT_EQ(built_at_arrival.size(), count);
  for (std::size_t k = 0; k < count; ++k)
    EXPECT_LE(built_at_arrival[k], k + limit) << k;
  EXPECT_EQ(times_built, std::vector<int>(count, 1));
  EXPECT_EQ(testkit::read_text(dir.path() / "39"), "file 39");
}

// The download engine over TLS with HTTP/2 against nginx: a CA of the test's own named by
// SSL_CERT_FILE, and a few hundred files that must travel as streams of a few multiplexed
// connections: another only once a connection carries as many streams as it may (100).
namespace {

// The test CA as the only extra authority, and no proxy between the client and nginx.
std::map<std::string, std::optional<std::string>> trusting(const testkit::TestCa &ca) {
  return {{"SSL_CERT_FILE", ca.ca_file().string()},
          {"SSL_CERT_DIR", std::nullopt},
          {"CURL_CA_BUNDLE", std::nullopt},
          {"https_proxy", std::nullopt},
          {"HTTPS_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt}};
}

} // namespace

TEST(DownloadEngineTls, CarriesTheFilesAsStreamsOfFewHttp2Connections) {
  testkit::TestCa ca;
  testkit::TempDir www, out;
  std::vector<install::DownloadTask> tasks;
  std::vector<std::string> bodies;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes from a few bytes to past one HTTP/2 frame and one flow-control window's share.
    std::string body(static_cast<std::size_t>(7 + (i * 7919) % 90000),
                     static_cast<char>('a' + i % 26));
    body += std::to_string(i);
    std::string path = "objects/" + std::to_string(i % 16) + "/file-" + std::to_string(i);
    www.write(path, body);
    bodies.push_back(body);
    tasks.push_back({"", out.path() / path, util::sha1_hex(body), body.size()});
  }
  testkit::NginxServer server(www.path(), &ca);
  for (int i = 0; i < kFiles; ++i)
    tasks[i].url = server.url("/objects/" + std::to_string(i % 16) + "/file-" + std::to_string(i));

  {
    testkit::ScopedEnv env(trusting(ca));
    auto client = net::HttpClient::create();
    ASSERT_TRUE(client);
    install::DownloadContext context;
    context.client = client->get();
    auto result = install::download_files_parallel(tasks, context);
    ASSERT_TRUE(result) << result.error().message();
  } // the client closes its connection here

  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(testkit::read_text(tasks[i].destination), bodies[i]) << tasks[i].url;
  auto log = server.stop_and_read_log();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> connections;
  for (const auto &line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
    EXPECT_EQ(line.status, 200) << line.uri;
    connections.insert(line.connection);
  }
  // At most 256 in flight (the host's limit), 100 streams to a connection.
  EXPECT_GE(connections.size(), 1u);
  EXPECT_LE(connections.size(), 3u)
      << "the engine opened " << connections.size() << " connections for " << kFiles << " files";
}

// The documents the rest waits for go on connections of their own, which bulk bodies never
// share: three documents asked one after another while 150 files are in flight on the others
// travel on connections that carry no file.
TEST(DownloadEngineTls, UrgentDocumentsHaveAConnectionApartFromTheBulk) {
  testkit::TestCa ca;
  testkit::TempDir www;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i)
    www.write("bulk/" + std::to_string(i), std::string(60000 + i, 'b'));
  www.write("doc.json", "{\"document\": true}");
  testkit::NginxServer server(www.path(), &ca);
  {
    testkit::ScopedEnv env(trusting(ca));
    auto client = net::HttpClient::create();
    ASSERT_TRUE(client);
    std::vector<net::PendingRequest> bulk;
    for (int i = 0; i < kFiles; ++i)
      bulk.push_back((*client)->start(
          net::HttpRequest{net::Method::get, server.url("/bulk/" + std::to_string(i)), {}}));
    for (int i = 0; i < 3; ++i) {
      auto doc = net::get_document(**client, server.url("/doc.json"),
                                   [](const net::HttpResponse &) { return true; });
      ASSERT_TRUE(doc) << doc.error().message();
      EXPECT_EQ(doc->body, "{\"document\": true}");
    }
    for (auto &p : bulk)
      ASSERT_TRUE(p.take());
  }
  std::set<std::string> bulk_connections, document_connections;
  for (const auto &line : server.stop_and_read_log()) {
    EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
    (line.uri == "/doc.json" ? document_connections : bulk_connections).insert(line.connection);
  }
  ASSERT_FALSE(document_connections.empty());
  for (const auto &connection : document_connections)
    EXPECT_FALSE(bulk_connections.contains(connection)) << "connection " << connection;
}

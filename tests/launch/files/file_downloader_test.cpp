// The launcher file downloader against a real server on 127.0.0.1 and the real curl fallback:
// the URL rules, the fault table with its exact texts (after every case the folder holds the good
// file or nothing), the second way, the ASM mirror candidate and the reuse of a sibling's copy.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "launch/files/file_downloader.h"
#include "platform/path_text.h"
#include "platform/target.h"
#include "testkit/demo_game.h"
#include "testkit/http_server.h"
#include "testkit/path_text.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/sha1.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;

namespace {

// Lists what is stored below root as relative paths with forward slashes, or nothing when root
// does not exist. Folders are left out, so a test that expects an empty list still passes when the
// downloader has made the target's parent folder, while a leftover temporary file makes it fail.
std::vector<std::string> files_under(const fs::path &root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (!e.is_directory())
      out.push_back(testkit::slashed(platform::path_to_utf8(fs::relative(e.path(), root))));
  // Directory iteration has no fixed order, so the list is sorted before the tests compare it with
  // a literal vector.
  std::sort(out.begin(), out.end());
  return out;
}

// Makes size lower-case letters that depend on the position alone, so two calls with the same size
// give the same bytes. The i / 13 term shifts the sequence every 13 bytes: index 0 gives 'a',
// index 1 gives 'h' (7), and index 13 gives 'o' (91 + 1 = 92, and 92 % 26 = 14). The pattern
// repeats only after 169 bytes, so misplaced or missing parts show up in a comparison.
std::string payload(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Replaces each occurrence of from, which must not be empty. The search goes on behind the
// inserted text, so a replacement that itself contains from is not replaced again.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Takes the downloader's own client settings and changes just the two timeouts, so the tests run
// with the remaining settings as the launcher has them. The stall limit is a parameter because one
// test has to wait for it to pass.
std::unique_ptr<net::HttpClient> make_client(std::chrono::seconds stall = 60s) {
  auto settings = launch::download_client_settings();
  settings.connect_timeout = 5s;
  settings.stall_timeout = stall;
  return std::move(*net::HttpClient::create(settings));
}

using testkit::ScopedEnv;

} // namespace

// Plain http to a host that is not loopback counts as accepted here, because the validator turns
// it into https instead of refusing it. The table checks acceptance and the exact refusal texts;
// the rewritten address is checked after the loop.
TEST(ValidateDownloadUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char *url;
    const char *error; // null: accepted
  } cases[] = {
      {"https://maven.example.org/a.jar", nullptr},
      {"  https://maven.example.org/a.jar \t", nullptr},
      {"http://localhost/a.jar", nullptr},
      {"http://LOCALHOST:8080/a.jar", nullptr},
      {"http://127.0.0.1/a.jar", nullptr},
      {"http://127.5.6.7/a.jar", nullptr},
      {"http://[::1]:99/a.jar", nullptr},
      {"http://maven.example.org/a.jar", nullptr}, // fetched over https
      {"http://128.0.0.1/a.jar", nullptr},
      {"https://user@maven.example.org/a.jar",
       "Launcher download URL must not include credentials"},
      {"https://:secret@maven.example.org/a.jar",
       "Launcher download URL must not include credentials"},
      {"ftp://maven.example.org/a.jar", "Launcher download URL must use http or https"},
      {"file:///etc/passwd", "Launcher download URL must include a host"},
  };
  // The file: address has neither a host nor an allowed scheme and is expected to fail for the
  // host, while the ftp address has a host and fails for its scheme. The table therefore also
  // fixes which of the two reasons is reported first.
  for (const auto &c : cases) {
    auto r = launch::validate_download_url(c.url);
    if (!c.error) {
      // The streamed message is evaluated only when the expectation fails, which is when r really
      // holds an error to read.
      EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    }
  }
  auto trimmed = launch::validate_download_url("  https://maven.example.org/a.jar ");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->text, "https://maven.example.org/a.jar");
  for (const char *plain : {"http://maven.example.org/a.jar", " http://128.0.0.1:80/a.jar"}) {
    auto upgraded = launch::validate_download_url(plain);
    ASSERT_TRUE(upgraded) << plain;
    EXPECT_EQ(upgraded->scheme, "https") << plain;
    EXPECT_TRUE(upgraded->text.starts_with("https://")) << upgraded->text;
  }
  // Text that is no URL at all gets its own message. Only the fixed start is compared, so the
  // words after it may change.
  auto bad = launch::validate_download_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid launcher download URL: ")) << bad.error();
}

TEST(DownloadFile, WritesTheBodyUnderTheTargetWithTheLauncherUserAgent) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string body = payload(200000);
  server.route("/lib/a.jar", Reply::ok(body));
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  // Neither x nor y exists yet, so the download has to create the parent folders itself.
  const fs::path target = dir.path() / "x" / "y" / "a.jar";
  launch::ExpectedFile expected{body.size(), util::sha1_hex(body)};
  auto r =
      launch::download_file_with_fallback(server.url("/lib/a.jar"), target, expected, {}, setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(target), body);
  // The list must hold exactly the target, so a temporary file left beside it would fail the test.
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"x/y/a.jar"});
  // One request means that the client's answer was enough and the curl program never asked. It is
  // an ASSERT because the next line reads the first entry of the request log.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("User-Agent"),
            std::string(launch::kLauncherDownloadUserAgent));
}

// Each fault as the user sees it: the exact text ("{url}" is the requested address, "{port}" the
// server's port), what the server was asked, and nothing left in the folder but a good file.
TEST(DownloadFile, FaultTable) {
  // One row of the table. A row with both error and error_prefix empty expects success and the
  // content of good; otherwise the field that is filled decides whether the whole text or only its
  // start is compared.
  struct Case {
    const char *name;
    std::function<void(testkit::HttpServer &)> routes;
    std::string path;         // requested below the server
    std::string error;        // exact; empty: success
    std::string error_prefix; // when only the start is fixed (libcurl's own words follow)
    // Requests the server sees in total, from the client and the curl program together, with each
    // redirect hop counted as one.
    std::size_t requests;
    std::uint64_t limit = launch::kLauncherDownloadSizeLimit;
    launch::ExpectedFile expected = {};
    std::string cause = {}; // a part of the client's own words that names the cause
  };
  const std::string good = payload(5000);
  // The tail that the second way adds when it fails too. The message says PowerShell although the
  // program these tests start is curl, and the texts are compared as they are. "{url}" is filled
  // in later, because the server's port is known only at run time.
  const std::string both = "；PowerShell 下载失败: {url}";
  // The route functions capture good by reference, so it has to be declared before this table and
  // outlive it.
  std::vector<Case> cases = {
      {"not found", [](auto &) {}, "/missing.jar",
       "HTTP 下载请求失败，HTTP 状态码: 404 Not Found" + both, "", 2},
      {"server error then the second way",
       [&](auto &s) {
         // The client gets the 500 and the curl program the good body, which makes two requests
         // and a successful download.
         s.route_sequence("/flaky.jar", {Reply::status_only(500), Reply::ok(good)});
       },
       "/flaky.jar", "", "", 2},
      {"stated length above the limit", [&](auto &s) { s.route("/big.jar", Reply::ok(good)); },
       "/big.jar", "Launcher download is too large: {url}" + both, "", 2, 4999},
      {"stated length exactly the limit", [&](auto &s) { s.route("/exact.jar", Reply::ok(good)); },
       "/exact.jar", "", "", 1, 5000},
      {"decoded body past the limit",
       [&](auto &s) {
         // 20000 equal bytes compress to far less than the limit of 10000, so the stated length
         // passes and the limit can only be hit while the body is being decoded. That is why the
         // text is "exceeded size limit" and not "is too large", as for a stated length.
         Reply r = Reply::ok(testkit::gzip_compress(std::string(20000, 'z')));
         r.headers.emplace_back("Content-Encoding", "gzip");
         s.route("/packed.jar", r);
       },
       "/packed.jar", "Launcher download exceeded size limit: {url}" + both, "", 2, 10000},
      {"body shorter than stated",
       [&](auto &s) {
         // The stated length is 5000 but the body is cut after 100 bytes. An early end must count
         // as a failed read, never as a short but complete file.
         Reply r = Reply::ok(good);
         r.cut_after = 100;
         s.route("/short.jar", r);
       },
       "/short.jar", "", "读取 HTTP 下载响应失败: ", 2},
      // The second way follows redirects to https only, so it stops at the first plain one.
      {"eleven redirects",
       [&](auto &s) {
         // The client asks /r0 to /r10, which is 11 requests with ten redirects followed, and
         // gives up at the eleventh redirect without asking /r11. The curl program adds one
         // request for /r0, so the server counts 12.
         for (int i = 0; i < 11; ++i)
           s.route("/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
         s.route("/r11", Reply::ok(good));
       },
       "/r0", "", "HTTP 下载请求失败: ", 12},
      {"ten redirects",
       [&](auto &s) {
         // Ten redirects are still allowed: /t0 to /t10 make 11 requests, the last one brings the
         // file, and the second way is not needed.
         for (int i = 0; i < 10; ++i)
           s.route("/t" + std::to_string(i), Reply::redirect("/t" + std::to_string(i + 1)));
         s.route("/t10", Reply::ok(good));
       },
       "/t0", "", "", 11},
      {"redirect to plain http elsewhere",
       [&](auto &s) { s.route("/away.jar", Reply::redirect("http://example.invalid/a.jar")); },
       "/away.jar",
       "",
       "HTTP 下载请求失败: ",
       2,
       launch::kLauncherDownloadSizeLimit,
       {},
       "plain http is allowed only to loopback hosts (http://example.invalid/a.jar)"},
      {"checksum differs",
       [&](auto &s) { s.route("/bad.jar", Reply::ok(good)); },
       "/bad.jar",
       "HTTP 下载文件校验失败: {url}: expected SHA1 " + std::string(40, '0') + ", got " +
           util::sha1_hex(good) + both,
       "",
       2,
       launch::kLauncherDownloadSizeLimit,
       {std::nullopt, std::string(40, '0')}},
      {"size differs",
       [&](auto &s) { s.route("/size.jar", Reply::ok(good)); },
       "/size.jar",
       "HTTP 下载文件校验失败: {url}: expected 4000 bytes, got 5000" + both,
       "",
       2,
       launch::kLauncherDownloadSizeLimit,
       {4000, std::nullopt}},
  };
  // Each row has its own server and folder, so the request count and the file list start from
  // nothing and rows cannot affect each other.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer server;
    testkit::TempDir dir;
    auto client = make_client(); // ends its connections before the server goes
    c.routes(server);
    const std::string url = server.url(c.path);
    launch::DownloaderSetup setup{client.get(), "curl", c.limit};
    const fs::path target = dir.path() / "libraries" / "a.jar";
    auto r = launch::download_file_with_fallback(url, target, c.expected, {}, setup);
    if (c.error.empty() && c.error_prefix.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(testkit::read_text(target), good);
      EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"libraries/a.jar"});
    } else {
      ASSERT_FALSE(r);
      if (!c.error.empty()) {
        EXPECT_EQ(r.error(), replace_all(c.error, "{url}", url));
      }
      if (!c.error_prefix.empty()) {
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
        // With only a prefix given, the middle of the text is left open, but the end must still
        // show that the second way was tried at the same address and failed.
        EXPECT_TRUE(r.error().ends_with(replace_all(both, "{url}", url))) << r.error();
      }
      // The prefix alone would also match other request failures, so the redirect to plain http
      // names the reason it must fail for.
      if (!c.cause.empty()) {
        EXPECT_NE(r.error().find(c.cause), std::string::npos) << r.error();
      }
      // Holds for every failing row, also for those where a whole body arrived and only its size
      // or digest was wrong: the rejected bytes must not stay under any name.
      EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(server.request_count(), c.requests);
  }
}

// Limits that a routed reply cannot show: the real 512 MiB limit on a stated length, and a body
// without a stated length that grows past the limit.
TEST(DownloadFile, SizeLimitOnRawAnswers) {
  // The limit of 512 MiB is 536870912 bytes. The first reply states one byte more and is refused
  // by its header; the second states exactly the limit, is accepted, and then fails because only
  // "abc" arrives. The third states no length and sends 3000 bytes against a limit of 2999, so the
  // bytes have to be counted as they come.
  struct Case {
    std::string reply;
    std::uint64_t limit;
    std::string error_prefix;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 536870913\r\nConnection: close\r\n\r\nabc",
       launch::kLauncherDownloadSizeLimit, "Launcher download is too large: "},
      // Accepted by the limit; the connection then ends early.
      {"HTTP/1.1 200 OK\r\nContent-Length: 536870912\r\nConnection: close\r\n\r\nabc",
       launch::kLauncherDownloadSizeLimit, "读取 HTTP 下载响应失败: "},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + payload(3000), 2999,
       "Launcher download exceeded size limit: "},
  };
  // One client serves all rows although each responder ends with its row. The replies carry
  // "Connection: close", so no connection is kept for later use.
  auto client = make_client();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error_prefix);
    testkit::RawResponder raw(c.reply);
    testkit::TempDir dir;
    launch::DownloaderSetup setup{client.get(), "curl", c.limit};
    const auto url = raw.url("/a.jar");
    auto r = launch::download_file_with_fallback(url, dir.path() / "a.jar", {}, {}, setup);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_TRUE(r.error().ends_with("；PowerShell 下载失败: " + url)) << r.error();
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
    // One connection for the client and one for the curl program: a size refusal in the first way
    // does not stop the second from trying.
    EXPECT_EQ(raw.connection_count(), 2u);
  }
}

TEST(DownloadFile, RefusedUrlsAndAMissingFallbackProgram) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  auto client = make_client();
  // A scheme other than http(s): refused before any request, and the second way is not tried
  // either.
  launch::DownloaderSetup missing{client.get(), "/nonexistent/curl"};
  // The program path cannot be started, so if the second way were tried its start failure would
  // change the text. The exact comparisons below therefore show that a refused address ends the
  // download at once.
  auto refused = launch::download_file_with_fallback("ftp://example.invalid/a.jar",
                                                     dir.path() / "a.jar", {}, {}, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Launcher download URL must use http or https");
  auto credentials = launch::download_file_with_fallback("https://u:p@example.invalid/a.jar",
                                                         dir.path() / "a.jar", {}, {}, missing);
  ASSERT_FALSE(credentials);
  EXPECT_EQ(credentials.error(), "Launcher download URL must not include credentials");

  // A fallback that cannot start ends the download with the system's reason: a program path that
  // names no file, or a bare name that no PATH folder holds.
  const std::string absent_programs[] = {
      platform::path_to_utf8(dir.path() / "nonexistent" / "curl"), "corvane-no-such-program"};
  // Runs on across both programs because they share one server: 1 after the first, 2 after the
  // second. The missing program adds no request, so each round counts only the client's.
  std::size_t requests = 0;
  for (const auto &program : absent_programs) {
    launch::DownloaderSetup absent_setup{client.get(), program};
    auto absent = launch::download_file_with_fallback(server.url("/missing.jar"),
                                                      dir.path() / "a.jar", {}, {}, absent_setup);
    ASSERT_FALSE(absent) << program;
    // The start failure stands alone here: the client's 404 text is not put in front of it, unlike
    // when the curl program runs and fails.
    EXPECT_EQ(absent.error(), "启动 PowerShell 下载失败: No such file or directory (os error 2)")
        << program;
    EXPECT_EQ(server.request_count(), ++requests) << program;
    EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{}) << program;
  }
}

// The first reply sends its header and then holds back the body, so the connect timeout cannot end
// it and only the stall limit can. The second request, made by the curl program, gets the whole
// body.
TEST(DownloadFile, AStalledTransferIsGivenUpAndTheSecondWayTakesOver) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string body = payload(4000);
  Reply stalled = Reply::ok(body);
  stalled.trickle_bytes = 1000;
  stalled.trickle_delay = 1h; // no byte of the body ever comes
  server.route_sequence("/stall.jar", {stalled, Reply::ok(body)});
  // One second instead of the default 60, so that the stall is noticed quickly.
  auto client = make_client(1s);
  launch::DownloaderSetup setup{client.get()};
  auto began = std::chrono::steady_clock::now();
  auto r = launch::download_file_with_fallback(server.url("/stall.jar"), dir.path() / "a.jar", {},
                                               {}, setup);
  ASSERT_TRUE(r) << r.error();
  // The bound is well above the 1 s stall limit but below the 60 s default, so the test fails if
  // the shorter limit is not applied.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ(testkit::read_text(dir.path() / "a.jar"), body);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(DownloadFile, NeoForgeAsmLibrariesAreAlsoTriedOnMavenCentral) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string body = payload(3000);
  // Both services are mapped to the same server under different path prefixes, so a single log
  // shows the order in which they are asked. The variables must stay set until the last download
  // of this test.
  ScopedEnv neo("CORVANE_NEOFORGE_MAVEN_URL", server.url("/neo"));
  ScopedEnv central("CORVANE_MAVEN_CENTRAL_URL", server.url("/central"));
  // Only the Maven Central path is routed; the NeoForge path answers 404 and forces the step to
  // the next candidate. The part of the path from org/ on is the same at both.
  server.route("/central/maven2/org/ow2/asm/asm/9.7/asm-9.7.jar", Reply::ok(body));
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  auto r = launch::download_file_with_fallback(
      server.url("/neo/releases/org/ow2/asm/asm/9.7/asm-9.7.jar"), dir.path() / "asm.jar", {}, {},
      setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(dir.path() / "asm.jar"), body);
  std::vector<std::string> paths;
  for (const auto &q : server.requests())
    paths.push_back(q.path);
  // The order is candidate by candidate: the client and then the curl program ask the NeoForge
  // address, and only after both have failed is Maven Central asked, where the client succeeds at
  // once.
  EXPECT_EQ(paths, (std::vector<std::string>{"/neo/releases/org/ow2/asm/asm/9.7/asm-9.7.jar",
                                             "/neo/releases/org/ow2/asm/asm/9.7/asm-9.7.jar",
                                             "/central/maven2/org/ow2/asm/asm/9.7/asm-9.7.jar"}));

  // Any other path has one candidate only: both of its texts, and nothing on Maven Central.
  server.reset_log();
  const auto other = server.url("/neo/releases/org/other/x/1/x-1.jar");
  auto failed = launch::download_file_with_fallback(other, dir.path() / "x.jar", {}, {}, setup);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "HTTP 下载请求失败，HTTP 状态码: 404 Not Found；PowerShell 下载失败: " + other);
  EXPECT_EQ(server.request_count(), 2u);
}

// A public address found in a document goes to the configured service both ways: through the
// client and, when that fails, through the system curl program.
TEST(DownloadFile, BothWaysFetchTheMappedAddress) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string body = payload(2000);
  // Maps the public library host to the local server, so the address below never leaves the
  // machine.
  ScopedEnv libraries("CORVANE_LIBRARIES_URL", server.url("/libs"));
  server.route_sequence("/libs/com/example/x/1/x-1.jar", {Reply::status_only(500), Reply::ok(body)});
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  // The leading blank is deliberate input: the address must be trimmed before it is matched
  // against the public host, or the mapping would miss it.
  auto r = launch::download_file_with_fallback(
      " https://libraries.minecraft.net/com/example/x/1/x-1.jar", dir.path() / "x.jar", {}, {},
      setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(dir.path() / "x.jar"), body);
  // The count for this path equals the total count, so both ways asked the mapped address and
  // nothing else on this server.
  EXPECT_EQ(server.request_count("/libs/com/example/x/1/x-1.jar"), 2u);
  EXPECT_EQ(server.request_count(), 2u);
}

// A sibling instance's copy is used when it is what is expected; a stale one is not.
TEST(ReuseInstanceCacheFile, CopiesAMatchingSiblingFile) {
  const std::string good = payload(1234);
  // An empty expected accepts whatever the sibling holds; a size or digest that is given must
  // match. The good copy has 1234 bytes, so an expected size of 1000 turns it down.
  struct Case {
    const char *name;
    std::string root;    // the folder holding the pack folder
    std::string sibling; // content of the sibling's copy; empty: none
    launch::ExpectedFile expected;
    bool copied;
  } cases[] = {
      {"modpacks", "modpacks", good, {}, true},
      {"run, any case", "RUN", good, {1234, util::sha1_hex(good)}, true},
      {"wrong size", "modpacks", good, {1000, std::nullopt}, false},
      {"wrong digest", "modpacks", good, {std::nullopt, util::sha1_hex("other")}, false},
      {"not below run or modpacks", "instances", good, {}, false},
      {"no sibling copy", "modpacks", "", {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // The layout is root/pack/instance/libraries/a/b.jar. The copy is looked for in inst1, the
    // target lies in inst2, and both share the path below the instance folder.
    const fs::path pack = dir.path() / c.root / "pack";
    // Only the instance folder is created, so a successful copy must make libraries/a on its own.
    fs::create_directories(pack / "inst2");
    if (!c.sibling.empty()) dir.write(c.root + "/pack/inst1/libraries/a/b.jar", c.sibling);
    const fs::path target = pack / "inst2" / "libraries" / "a" / "b.jar";
    // The copy is reported on standard output. Capturing it checks the exact line when a file is
    // reused and silence in the other cases.
    testing::internal::CaptureStdout();
    auto r = launch::reuse_instance_cache_file(target, c.expected);
    auto out = testing::internal::GetCapturedStdout();
    // Finding nothing to reuse is a normal result that holds false, not an error, so the caller
    // can go on to the network.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.copied);
    EXPECT_EQ(fs::exists(target), c.copied);
    if (c.copied) {
      EXPECT_EQ(testkit::read_text(target), good);
      EXPECT_EQ(out, "[LAUNCH] 复用本地实例缓存: " +
                         (pack / "inst1" / "libraries" / "a" / "b.jar").string() + " -> " +
                         target.string() + "\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// The server offers different content at the address, so both the file's text and the request
// count show where it came from. The sibling has the expected 800 bytes and is taken before any
// request is made.
TEST(DownloadFile, TakesASiblingCopyWithoutARequest) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string good = payload(800);
  dir.write("modpacks/pack/inst1/libraries/a/b.jar", good);
  fs::create_directories(dir.path() / "modpacks/pack/inst2");
  server.route("/b.jar", Reply::ok("from the network"));
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  const fs::path target = dir.path() / "modpacks/pack/inst2/libraries/a/b.jar";
  // Keeps the reuse line out of the test output; its text is checked in the test above.
  testing::internal::CaptureStdout();
  auto r = launch::download_file_with_fallback(server.url("/b.jar"), target, {800, std::nullopt},
                                               {}, setup);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(target), good);
  EXPECT_EQ(server.request_count(), 0u);
}

// A target of the longest name a file may have (255 bytes, here ending in two-byte characters that
// the temporary name must not split) is downloaded, and copied from a sibling, all the same.
TEST(DownloadFile, TargetsOfTheLongestNameAFileMayHave) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string good = payload(900);
  // 199 single-byte letters and 28 characters of two bytes each make 199 + 56 = 255 bytes. A
  // temporary name that only appended to this one would be too long for the file system.
  std::string name(199, 'w');
  for (int i = 0; i < 28; ++i)
    name += "\xc3\xa9";
  ASSERT_EQ(name.size(), 255u);
  server.route("/long.jar", Reply::ok(good));
  auto client = make_client();
  // The curl program cannot start, so the client has to manage the long name itself and no second
  // way can hide a failure.
  launch::DownloaderSetup setup{client.get(), "/nonexistent/curl"};
  const launch::ExpectedFile expected{good.size(), util::sha1_hex(good)};

  const fs::path downloaded =
      dir.path() / "modpacks/pack/inst1/libraries" / platform::path_from_utf8(name);
  auto r =
      launch::download_file_with_fallback(server.url("/long.jar"), downloaded, expected, {}, setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(downloaded), good);

  const fs::path copied =
      dir.path() / "modpacks/pack/inst2/libraries" / platform::path_from_utf8(name);
  // The downloaded file in inst1 now serves as the sibling for the same name in inst2, which puts
  // the copying path under the same length limit.
  fs::create_directories(copied.parent_path());
  testing::internal::CaptureStdout();
  auto reused = launch::reuse_instance_cache_file(copied, expected);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reused) << reused.error();
  EXPECT_TRUE(*reused);
  EXPECT_EQ(testkit::read_text(copied), good);
  // Exactly the two full names remain, so neither the download nor the copy left a shortened
  // temporary file behind.
  EXPECT_EQ(files_under(dir.path()),
            (std::vector<std::string>{"modpacks/pack/inst1/libraries/" + name,
                                      "modpacks/pack/inst2/libraries/" + name}));
  // Still the one request of the download: the reuse did not ask the server.
  EXPECT_EQ(server.request_count(), 1u);
}

// The second way writes where the first would have, also below a folder whose name is not UTF-8.
TEST(DownloadFile, TheSecondWayWritesBelowAFolderNamedInAnyBytes) {
  testkit::HttpServer server;
  testkit::TempDir dir;
  const std::string good = payload(700);
  // The 500 fails the client on purpose, so that the curl program has to write the file.
  server.route_sequence("/b.jar", {Reply::status_only(500), Reply::ok(good)});
  auto client = make_client();
  launch::DownloaderSetup setup{client.get()};
  // The bytes FF and FE occur in no valid UTF-8 text, so the path reaches the second way intact
  // only if it is not converted or checked as text on the way.
  const fs::path target = dir.path() / "game-\xff\xfe" / "b.jar";
  auto r = launch::download_file_with_fallback(server.url("/b.jar"), target,
                                               {good.size(), util::sha1_hex(good)}, {}, setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testkit::read_text(target), good);
  EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{"game-\xff\xfe/b.jar"});
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(HiddenWindowCommand, CarriesTheNoWindowFlagAndRunsFromItsArgumentVector) {
  if (platform::host_target().os_name == "windows") {
    // No sh there: the game helper (the fake java.exe) echoes what follows the main class it is
    // given, so an argument that cmd would split or quote arrives as one, unchanged.
    auto command = launch::hidden_window_command(platform::path_to_utf8(testkit::game_helper()));
    // Masked, because other creation flags may be set as well.
    EXPECT_EQ(command.creation_flags & 0x08000000u, 0x08000000u);
    // The text contains a space and quotes and ends in a backslash. On Windows it has to be
    // quoted, and a backslash before the closing quote must be doubled, or it would escape that
    // quote.
    command.args = {"Main", "a;b & \"c\" d\\"};
    command.options.stdout_mode = platform::Stdio::pipe;
    auto child = launch::start_command(command);
    ASSERT_TRUE(child);
    // The output is read to its end before the wait, so the child cannot block on a full pipe
    // while the test waits for it to exit.
    auto out = child->stdout_pipe().read_to_end();
    ASSERT_TRUE(out);
    // The line breaks on both sides make this match a whole output line, so an argument that was
    // cut or extended is not found.
    EXPECT_NE(out->find("\narg[0]=a;b & \"c\" d\\\n"), std::string::npos) << *out;
    // A wait that fails gives -1 and so cannot pass for a clean exit.
    EXPECT_EQ(child->wait().value_or(-1), 0);
    return;
  }
  auto command = launch::hidden_window_command("sh");
  EXPECT_EQ(command.creation_flags & 0x08000000u, 0x08000000u);
  // An argument is never read by a shell: a ";" stays a plain character.
  command.args = {"-c", "printf '%s' \"$0\"", "a;b"};
  command.options.stdout_mode = platform::Stdio::pipe;
  auto child = launch::start_command(command);
  ASSERT_TRUE(child);
  auto out = child->stdout_pipe().read_to_end();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a;b");
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

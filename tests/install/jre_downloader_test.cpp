// The runtime download against a local Temurin service: its release query's answer of the real
// shape naming a real archive of the machine's kind (tar.gz here, ZIP for Windows) that holds a
// fake runtime (testkit/fake_java.h), the archive verified against the published SHA-256 and
// size, the service's faults, what stays on disk after each failure, and the resolution that
// falls back to the download and then finds its own runtime again.
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive/tar_gz_writer.h"
#include "install/java_runtime.h"
#include "install/jre_downloader.h"
#include "java_test_support.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/target.h"
#include "testkit/http_server.h"
#include "util/sha256.h"
#include "zip_fixture.h"

using namespace corvane;
namespace fs = std::filesystem;
using install::JavaDistribution;

namespace {

std::string assets_route(int major) {
  return "/v3/assets/feature_releases/" + std::to_string(major) + "/ga";
}
// Where the local service keeps the archive of `major` for a system.
std::string archive_route(int major, const platform::TargetPlatform &target) {
  return "/files/OpenJDK" + std::to_string(major) + "U-jre_" + std::string(target.java_arch) + "_" +
         std::string(target.java_os) + "_hotspot." + std::string(target.java_archive);
}
const std::string kArchive21 = archive_route(21, platform::host_target());

// The release query's answer, as Temurin shapes it, naming one archive; no checksum or no size
// when not given.
std::string assets_answer(const std::string &link, const std::optional<std::string> &sha256,
                          std::optional<std::uint64_t> size,
                          const platform::TargetPlatform &target = platform::host_target()) {
  nlohmann::ordered_json package = {{"link", link}, {"name", link.substr(link.rfind('/') + 1)}};
  if (sha256) package["checksum"] = *sha256;
  if (size) package["size"] = *size;
  nlohmann::ordered_json binary = {{"architecture", target.java_arch},
                                   {"heap_size", "normal"},
                                   {"image_type", "jre"},
                                   {"jvm_impl", "hotspot"},
                                   {"os", target.java_os},
                                   {"package", package},
                                   {"project", "jdk"}};
  return nlohmann::ordered_json::array(
             {{{"binaries", {binary}}, {"release_name", "jdk-21.0.2+13"}, {"release_type", "ga"}}})
      .dump();
}

// The items as the machine's runtime archive: a tar.gz whose files below a bin folder are
// programs (mode 0755), or a ZIP on Windows.
std::string host_archive(const std::vector<testkit::ZipItem> &items) {
  if (platform::host_target().java_archive == "zip") return testkit::make_zip(items);
  archive::TarGzWriter tar;
  for (const auto &item : items) {
    const bool program = item.name.find("bin/") != std::string::npos;
    auto added = item.name.ends_with('/') ? tar.add_directory(item.name)
                                          : tar.add(item.name, item.content, program ? 0755 : 0644);
    EXPECT_TRUE(added) << added.error();
  }
  return tar.finish().value();
}

const std::string kJava(platform::host_target().java_name);

// The files of a fake java of this version in the runtime folder `bin` ("<top>/bin/")
// (none: it prints nothing), ending with `exit_code`, noting its calls in `log` when given.
std::vector<testkit::ZipItem> java_items(const std::string &bin,
                                         const std::optional<std::string> &version,
                                         int exit_code = 0, const fs::path &log = {},
                                         bool hang = false) {
  const std::string text = version ? "openjdk version \"" + *version + "\" 2024-01-16\n" : "";
  const testkit::FakeJavaAnswer answer{.stderr_text = text, .exit_code = exit_code, .hang = hang};
  std::vector<testkit::ZipItem> items;
  for (const auto &[name, bytes] : testkit::fake_java_files(kJava, log, answer))
    items.push_back({bin + name, bytes});
  return items;
}

// A runtime archive as Temurin ships one: everything below one top folder, with the release
// file that names its version.
std::vector<testkit::ZipItem> runtime_items(const std::string &top = "jdk-21.0.2+13-jre/",
                                            const fs::path &log = {},
                                            const std::string &java_version = "21.0.2") {
  std::vector<testkit::ZipItem> items = {{top, ""}};
  for (auto &item : java_items(top + "bin/", java_version, 0, log))
    items.push_back(std::move(item));
  items.push_back({top + "lib/modules", std::string(4096, 'm')});
  items.push_back({top + "release", "JAVA_VERSION=\"" + java_version + "\"\n"});
  return items;
}
std::string runtime_archive(const std::string &top = "jdk-21.0.2+13-jre/") {
  return host_archive(runtime_items(top));
}

class RuntimeDownload : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(runtimes); }

  std::string url(std::string_view path) const { return server.url(path); }
  // The service publishes `archive` for `major` with its SHA-256 and size; the archive's address
  // answers `reply` (the archive itself unless given).
  void publish(int major, const std::string &archive, std::optional<testkit::Reply> reply = {},
               const platform::TargetPlatform &target = platform::host_target()) {
    const std::string route = archive_route(major, target);
    server.route(route, reply.value_or(testkit::Reply::ok(archive)));
    server.route(assets_route(major),
                 testkit::Reply::ok(
                     assets_answer(url(route), util::sha256_hex(archive), archive.size(), target),
                     "application/json"));
  }
  fs::path install() const { return runtimes / "temurin_21"; }
  // The runtimes folder holds nothing but what is named (no temporary download folder).
  std::set<std::string> top_level() const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(runtimes))
      names.insert(e.path().filename().string());
    return names;
  }
  void put_old_install() { tmp.write("runtimes/temurin_21/old-jdk/bin/java", "old"); }
  bool old_install_intact() const {
    return fs::exists(install() / "old-jdk/bin/java") &&
           testkit::read_text(install() / "old-jdk/bin/java") == "old" &&
           testkit::tree_of(install()) ==
               std::set<std::string>{"old-jdk/", "old-jdk/bin/", "old-jdk/bin/java"};
  }

  testkit::TempDir tmp;
  fs::path runtimes = tmp.path() / "runtimes";
  testkit::HttpServer server;
  testkit::ScopedEnv temurin{"CORVANE_TEMURIN_URL", server.base_url()};
  testkit::ScopedEnv zulu{"CORVANE_ZULU_URL", server.base_url()};
};

} // namespace

// The runtime's java is known from its release file: nothing of it runs during the install.
TEST_F(RuntimeDownload, InstallsTheRuntimeAndReturnsItsRunnableJava) {
  struct Case {
    std::string name;
    std::optional<testkit::Reply> reply; // the archive's answer
  };
  const fs::path calls = tmp.path() / "java-calls.log";
  const std::string archive = host_archive(runtime_items("jdk-21.0.2+13-jre/", calls));
  testkit::Reply chunked = testkit::Reply::ok(archive);
  chunked.chunked = true;
  const Case cases[] = {
      {"with a length", std::nullopt},
      {"chunked without a length", chunked},
      {"after a redirect", testkit::Reply::redirect("/files/runtime.zip")},
  };
  server.route("/files/runtime.zip", testkit::Reply::ok(archive));
  for (const auto &c : cases) {
    put_old_install(); // replaced by the new runtime
    publish(21, archive, c.reply);
    server.reset_log();
    auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    ASSERT_TRUE(java) << c.name << ": " << java.error().message();
    EXPECT_EQ(*java, install() / "jdk-21.0.2+13-jre/bin" / kJava) << c.name;
    EXPECT_TRUE(java->is_absolute());
    EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"}) << c.name;
    std::set<std::string> tree = {"jdk-21.0.2+13-jre/bin/", "jdk-21.0.2+13-jre/lib/"};
    for (const auto &item : runtime_items())
      tree.insert(item.name);
    EXPECT_EQ(testkit::tree_of(install()), tree) << c.name;
    EXPECT_EQ(testkit::log_lines(calls), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(install::probe_java_major(*java, std::chrono::seconds(60)), 21) << c.name;
    EXPECT_EQ(testkit::log_lines(calls).size(), 1u) << c.name; // that probe only
    fs::remove(calls);
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().path, assets_route(21));
    EXPECT_EQ(requests.front().header("User-Agent").value_or(""), "Pellix-Launcher-Agent");
    EXPECT_EQ(requests[1].path, kArchive21);
    EXPECT_FALSE(requests[1].header("User-Agent").value_or("").starts_with("Pellix"));
    EXPECT_EQ(server.request_count(kArchive21), 1u) << c.name;
  }
}

// The runtime is the bin/java of the archive's one top folder; any other layout is no runtime,
// even when a java lies somewhere in it, and leaves nothing behind. The error says what the
// archive holds.
TEST_F(RuntimeDownload, RuntimeIsTheOneTopFolderAndOtherLayoutsAreRefused) {
  const std::string java = kJava;
  auto items = java_items("jdk-21.0.2+13-jre/bin/", "21");
  items.push_back({"jdk-21.0.2+13-jre/legal/java.base/LICENSE", "l"});
  publish(21, host_archive(items));
  auto found = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, install() / "jdk-21.0.2+13-jre/bin" / java);

  struct Case {
    std::string name;
    std::vector<testkit::ZipItem> items;
    std::string expected;
  };
  const Case cases[] = {
      {"a loose file beside the top folder",
       {{"a-loose-file.txt", "x"}, java_items("jdk/bin/", "21").front()},
       "Invalid runtime: the archive holds 2 entries at its top (a-loose-file.txt, jdk), where a "
       "runtime has its one folder"},
      {"two top folders",
       {{"aaa/readme", "x"}, java_items("zzz/bin/", "21").front()},
       "Invalid runtime: the archive holds 2 entries at its top (aaa, zzz), where a runtime has "
       "its one folder"},
      {"no top folder",
       {java_items("bin/", "21").front(), {"lib/modules", "m"}, {"release", "r"}, {"x", "x"}},
       "Invalid runtime: the archive holds 4 entries at its top (bin, lib, release, ...), where a "
       "runtime has its one folder"},
      {"a top folder without bin/java",
       {{"jdk/lib/modules", "m"}},
       "JRE not found at " + install::quoted_path(install() / "jdk" / "bin" / java)},
      {"a lone file",
       {{"jdk", "m"}},
       "JRE not found at " + install::quoted_path(install() / "jdk" / "bin" / java)},
  };
  for (const auto &c : cases) {
    fs::remove_all(install());
    publish(21, host_archive(c.items));
    auto java_path = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    ASSERT_FALSE(java_path) << c.name;
    EXPECT_EQ(java_path.error().message(), c.expected) << c.name;
    EXPECT_TRUE(top_level().empty()) << c.name;
  }
}

// Entries that lead out of the runtime's folder are refused as such, not cleaned into a second
// top entry; what the archive links to outside is refused too.
TEST_F(RuntimeDownload, EntriesLeadingOutOfTheArchiveAreRefusedByName) {
  const std::string kind = platform::host_target().java_archive == "zip"
                               ? "ZIP extraction failed: "
                               : "TAR extraction failed: ";
  struct Case {
    std::string name;
    std::string entry;
    std::string expected;
  };
  const Case cases[] = {
      {"a .. entry", "jdk-21/../evil.txt",
       "Path traversal detected: jdk-21/../evil.txt escapes base directory"},
      {"a leading ..", "../evil.txt",
       "Path traversal detected: ../evil.txt escapes base directory"},
      {"an absolute entry", "/etc/evil.txt", "Absolute paths not allowed: /etc/evil.txt"},
      {"a drive", "C:/evil.txt", "Absolute paths not allowed: C:/evil.txt"},
  };
  for (const auto &c : cases) {
    put_old_install();
    auto items = runtime_items("jdk-21/");
    items.push_back({c.entry, "evil"});
    publish(21, host_archive(items));
    auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    ASSERT_FALSE(java) << c.name;
    EXPECT_EQ(java.error().message(), "Extraction failed: " + kind + c.expected) << c.name;
    EXPECT_TRUE(old_install_intact()) << c.name;
    EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"}) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt")) << c.name;
  }
}

// A runtime without a release file is run before it replaces anything: one that cannot answer
// "-version" keeps the old install, and the error says what it did.
TEST_F(RuntimeDownload, RuntimeWhoseJavaDoesNotAnswerKeepsTheOldInstall) {
  const std::string shown = install::quoted_path(install() / "jdk-21" / "bin" / kJava);
  struct Case {
    std::string name;
    std::vector<testkit::ZipItem> items;
    std::string expected;
    // Short only where the java never answers: the others must have their time to start (under
    // wine and on a loaded machine that alone can take seconds).
    std::chrono::milliseconds time_limit = std::chrono::seconds(60);
  };
  const Case cases[] = {
      {"exits 3", java_items("jdk-21/bin/", {}, 3),
       "Invalid runtime: " + shown +
           " has no release file naming its version and ended with exit code 3 on \"-version\""},
      {"never answers", java_items("jdk-21/bin/", "21", 0, {}, true),
       "Invalid runtime: " + shown +
           " has no release file naming its version and did not answer \"-version\" within 500 "
           "ms",
       std::chrono::milliseconds(500)},
      {"says no version", java_items("jdk-21/bin/", {}),
       "Invalid runtime: " + shown +
           " has no release file naming its version and named no version on \"-version\""},
      {"answers an older Java", java_items("jdk-21/bin/", "17.0.2"),
       "Invalid runtime: " + shown + " is Java 17 by its \"-version\", Java 21 was asked for"},
  };
  for (const auto &c : cases) {
    put_old_install();
    publish(21, host_archive(c.items));
    auto java_path =
        install::download_java_runtime(platform::host_target(), runtimes, JavaDistribution::Temurin,
                                       21, nullptr, {}, c.time_limit);
    ASSERT_FALSE(java_path) << c.name;
    EXPECT_EQ(java_path.error().message(), c.expected) << c.name;
    EXPECT_TRUE(old_install_intact()) << c.name;
    EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"}) << c.name;
  }
  // A release file naming an older Java is refused without running anything.
  const fs::path calls = tmp.path() / "calls.log";
  publish(21, host_archive(runtime_items("jdk-21/", calls, "17.0.2")));
  auto older = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message(),
            "Invalid runtime: " + shown + " is Java 17 by its release file, Java 21 was asked for");
  EXPECT_EQ(testkit::log_lines(calls), std::vector<std::string>{});
  EXPECT_TRUE(old_install_intact());
}

// The Windows road: the ZIP of the windows query, java.exe and javaw.exe in its top folder.
TEST_F(RuntimeDownload, WindowsTargetTakesTheZipWithJavaExe) {
  const auto &windows = platform::windows_x64_target();
  // Programs that run where the machine is Windows (there the new java is known by its release
  // file).
  std::vector<testkit::ZipItem> windows_runtime = {
      {"jdk-17.0.12+7-jre/release", "JAVA_VERSION=\"17.0.12\"\n"}};
  for (const std::string name : {"java.exe", "javaw.exe"})
    for (const auto &[file, bytes] :
         testkit::fake_java_files(name, {}, {"openjdk version \"17.0.12\" 2024-07-16\n"}))
      windows_runtime.push_back({"jdk-17.0.12+7-jre/bin/" + file, bytes});
  publish(17, testkit::make_zip(windows_runtime), std::nullopt, windows);
  auto java = install::download_java_runtime(windows, runtimes, JavaDistribution::Temurin, 17);
  ASSERT_TRUE(java) << java.error().message();
  EXPECT_EQ(*java, runtimes / "temurin_17/jdk-17.0.12+7-jre/bin/java.exe");
  EXPECT_TRUE(fs::is_regular_file(runtimes / "temurin_17/jdk-17.0.12+7-jre/bin/javaw.exe"));
  EXPECT_EQ(server.request_count(archive_route(17, windows)), 1u);
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.front().target.find("&os=windows&"), std::string::npos)
      << requests.front().target;
}

TEST_F(RuntimeDownload, FailuresKeepTheOldInstallAndLeaveNothingHalfDone) {
  const std::string archive = runtime_archive();
  testkit::Reply cut = testkit::Reply::ok(archive);
  cut.cut_after = 100;
  const std::string request_failed = "Download failed: HTTP request failed: ";
  const std::string archive_url = url(kArchive21);
  const std::string install_text = install::quoted_path(install());
  const std::string not_an_archive = "<html>not an archive</html>";
  struct Case {
    std::string name;
    std::string published; // the bytes whose checksum and size the service publishes
    testkit::Reply reply;
    std::string expected; // the whole text, or its start when it ends in "…"
  };
  const Case cases[] = {
      {"404", archive, testkit::Reply::status_only(404),
       request_failed + "HTTP status client error (404 Not Found) for url (" + archive_url + ")"},
      {"503", archive, testkit::Reply::status_only(503),
       request_failed + "HTTP status server error (503 Service Unavailable) for url (" +
           archive_url + ")"},
      {"not an archive", not_an_archive, testkit::Reply::ok(not_an_archive),
       platform::host_target().java_archive == "zip"
           ? "Extraction failed: ZIP extraction failed: ZIP error: unable to locate the end of "
             "central directory record"
           : "Extraction failed: TAR extraction failed: TAR error: corrupt gzip stream: incorrect "
             "header check"},
      {"no runtime inside", host_archive({{"docs/readme.txt", "x"}, {"notes.txt", "y"}}),
       testkit::Reply::ok(host_archive({{"docs/readme.txt", "x"}, {"notes.txt", "y"}})),
       "Invalid runtime: the archive holds 2 entries at its top (docs, notes.txt), where a runtime "
       "has its one folder"},
      {"empty archive", host_archive({}), testkit::Reply::ok(host_archive({})),
       "JRE not found at " + install_text},
      {"empty folder only", host_archive({{"jdk/", ""}}),
       testkit::Reply::ok(host_archive({{"jdk/", ""}})),
       "JRE not found at " + install::quoted_path(install() / "jdk" / "bin" /
                                                  std::string(platform::host_target().java_name))},
      {"cut short", archive, cut,
       request_failed + "error reading response body for url (" + archive_url + ")…"},
      {"redirect to plain http elsewhere", archive,
       testkit::Reply::redirect("http://example.com/rt.zip"),
       request_failed + "error following redirect for url (" + archive_url + ")…"},
  };
  for (const auto &c : cases) {
    put_old_install();
    publish(21, c.published, c.reply);
    auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    ASSERT_FALSE(java) << c.name;
    std::string text = java.error().message();
    if (c.expected.ends_with("…")) {
      auto start = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_TRUE(text.starts_with(start)) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.expected) << c.name;
    }
    EXPECT_TRUE(old_install_intact()) << c.name;
    EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"}) << c.name;
  }
  // Without an old install, nothing at all is left.
  fs::remove_all(install());
  publish(21, archive, testkit::Reply::status_only(404));
  ASSERT_FALSE(install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21));
  EXPECT_TRUE(top_level().empty());
}

// The archive must be the one the service publishes: a wrong SHA-256 or size, found as it
// streams, is refused and its file removed; a package without a published SHA-256 is not even
// fetched. Each leaves the old install and nothing else.
TEST_F(RuntimeDownload, ArchiveIsVerifiedAgainstWhatTheServicePublishes) {
  const std::string archive = runtime_archive();
  const std::string link = url(kArchive21);
  const std::string digest = util::sha256_hex(archive);
  const std::string other = util::sha256_hex("another archive");
  const std::string size = std::to_string(archive.size());
  testkit::Reply chunked = testkit::Reply::ok(archive);
  chunked.chunked = true;
  struct Case {
    std::string name;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    testkit::Reply reply;
    std::string expected;
    bool fetched = true; // whether the archive is asked for at all
  };
  const Case cases[] = {
      {"wrong SHA-256", other, archive.size(), testkit::Reply::ok(archive),
       "Verification failed: SHA-256 mismatch for " + link + ": expected " + other + ", got " +
           digest},
      {"wrong SHA-256, no size published", other, std::nullopt, chunked,
       "Verification failed: SHA-256 mismatch for " + link + ": expected " + other + ", got " +
           digest},
      {"stated length differs from the published size", digest, archive.size() + 1,
       testkit::Reply::ok(archive),
       "Verification failed: size mismatch for " + link + ": the answer states " + size +
           " bytes, " + std::to_string(archive.size() + 1) + " are published"},
      {"longer than published, no stated length", digest, archive.size() - 10, chunked,
       "Verification failed: size mismatch for " + link + ": expected " +
           std::to_string(archive.size() - 10) + " bytes, got at least"},
      {"shorter than published, no stated length", digest, archive.size() + 10, chunked,
       "Verification failed: size mismatch for " + link + ": expected " +
           std::to_string(archive.size() + 10) + " bytes, got " + size},
      {"no checksum published", std::nullopt, archive.size(), testkit::Reply::ok(archive),
       "Verification failed: no SHA-256 checksum is published for " + link +
           ", and an unverified runtime is not installed",
       false},
  };
  for (const auto &c : cases) {
    put_old_install();
    server.route(kArchive21, c.reply);
    server.route(assets_route(21), testkit::Reply::ok(assets_answer(link, c.sha256, c.size)));
    server.reset_log();
    auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    ASSERT_FALSE(java) << c.name;
    EXPECT_TRUE(java.error().message().starts_with(c.expected))
        << c.name << ": " << java.error().message();
    EXPECT_EQ(java.error().kind, install::JreDownloadError::Kind::VerificationFailed) << c.name;
    EXPECT_TRUE(old_install_intact()) << c.name;
    EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"}) << c.name;
    EXPECT_EQ(server.request_count(kArchive21), c.fetched ? 1u : 0u) << c.name;
  }
}

TEST_F(RuntimeDownload, AbsurdLengthsAreRefusedBeforeTheBody) {
  testkit::RawResponder liar("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nPK");
  const std::string digest = util::sha256_hex("x");
  server.route(assets_route(21),
               testkit::Reply::ok(assets_answer(liar.url("/rt.tar.gz"), digest, 100)));
  auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().message(),
            "Download failed: HTTP request failed: stated length of 99999999999999 bytes exceeds "
            "the limit of 1073741824 bytes for url (" +
                liar.url("/rt.tar.gz") + ")");
  EXPECT_TRUE(top_level().empty());

  // A published size over the limit is refused without a request.
  server.route(assets_route(21),
               testkit::Reply::ok(assets_answer(url(kArchive21), digest, (1ULL << 30) + 1)));
  java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().message(),
            "Download failed: HTTP request failed: published size of 1073741825 bytes exceeds "
            "the limit of 1073741824 bytes for url (" +
                url(kArchive21) + ")");
  EXPECT_EQ(server.request_count(kArchive21), 0u);
  EXPECT_TRUE(top_level().empty());
}

TEST_F(RuntimeDownload, AddressFromAServiceMustBeHttpsOrLoopback) {
  // (A plain-http address of another host is fetched over https instead: net's tests.)
  server.route("/metadata/v1/zulu/packages",
               testkit::Reply::ok(R"([{"download_url":"ftp://example.com/zulu.zip",)"
                                  R"("package_uuid":"c4c965f6"}])"));
  server.route("/metadata/v1/zulu/packages/c4c965f6",
               testkit::Reply::ok(R"({"sha256_hash":")" + std::string(64, 'a') + R"("})"));
  auto java = install::download_java_runtime(runtimes, JavaDistribution::Zulu, 17);
  ASSERT_FALSE(java);
  EXPECT_TRUE(java.error().message().starts_with(
      "Download failed: HTTP request failed: invalid request URL (ftp://example.com/zulu.zip)"))
      << java.error().message();
  EXPECT_EQ(server.request_count(), 2u); // the package query and its details only

  server.route("/metadata/v1/zulu/packages", testkit::Reply::ok("[]"));
  java = install::download_java_runtime(runtimes, JavaDistribution::Zulu, 17);
  ASSERT_FALSE(java);
  EXPECT_EQ(java.error().message(),
            "Download failed: Failed to get download URL: No packages found for Zulu");
}

TEST_F(RuntimeDownload, EventsWithASender) {
  const std::string zip = runtime_archive();
  publish(21, zip);
  std::vector<install::JavaEvent> java_events;
  install::EventSender sender = [&](const install::PellixEvent &e) {
    if (auto *j = std::get_if<install::JavaEvent>(&e.value)) java_events.push_back(*j);
  };
  auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21, &sender);
  ASSERT_TRUE(java) << java.error().message();
  ASSERT_GE(java_events.size(), 5u);
  auto *started = std::get_if<install::JavaDownloadStarted>(&java_events.front());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->distribution, "temurin");
  EXPECT_EQ(started->version, 21);
  EXPECT_EQ(started->total_bytes, zip.size());
  auto *last_progress =
      std::get_if<install::JavaDownloadProgress>(&java_events[java_events.size() - 4]);
  ASSERT_TRUE(last_progress);
  EXPECT_EQ(last_progress->downloaded_bytes, zip.size());
  EXPECT_TRUE(
      std::holds_alternative<install::JavaDownloadCompleted>(java_events[java_events.size() - 3]));
  EXPECT_TRUE(
      std::holds_alternative<install::JavaExtractionStarted>(java_events[java_events.size() - 2]));
  auto *installed = std::get_if<install::JavaInstalled>(&java_events.back());
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->path, java->string());
  EXPECT_EQ(server.request_count(kArchive21), 1u);
}

TEST_F(RuntimeDownload, StopRequestLeavesTheOldInstall) {
  put_old_install();
  publish(21, runtime_archive());
  std::stop_source stop;
  stop.request_stop();
  auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21, nullptr,
                                             stop.get_token());
  ASSERT_FALSE(java);
  EXPECT_TRUE(old_install_intact());
  EXPECT_EQ(top_level(), std::set<std::string>{"temurin_21"});
}

TEST_F(RuntimeDownload, ResolutionDownloadsWhenNothingFitsThenFindsItsOwnRuntime) {
  install::clear_java_path_table();
  const fs::path calls = tmp.path() / "java-calls.log";
  publish(21, host_archive(runtime_items("jdk-21.0.2+13-jre/", calls)));
  config::LauncherDirs dirs{tmp.path() / "config", tmp.path() / "data", tmp.path() / "cache"};
  install::JavaSearchSources sources; // nothing on the machine
  const fs::path expected = (tmp.path() / "data/runtimes/temurin_21/jdk-21.0.2+13-jre/bin" / kJava).make_preferred();

  auto resolve = [&](std::uint8_t major) {
    testing::internal::CaptureStdout();
    auto r = install::resolve_java_cli_path(major, dirs, sources);
    std::string out = testing::internal::GetCapturedStdout();
    return std::pair{std::move(r), out};
  };
  auto [first, first_out] = resolve(21);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(first_out, "[LAUNCH] 未找到兼容 Java，准备下载 Temurin 21 运行时\n");
  EXPECT_EQ(testkit::read_text(install::java_path_cache_file(21, dirs)), expected.string());
  auto run = platform::run_captured({first->string(), "-version"}, std::chrono::seconds(60));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);

  // Next process (empty table): the cache file, no request and no probe.
  install::clear_java_path_table();
  server.reset_log();
  auto [cached, cached_out] = resolve(21);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached_out, "[LAUNCH] reuse disk cached Java 21: " + expected.string() + "\n");

  // Another version: the runtimes folder is the first source.
  auto [other, other_out] = resolve(17);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, expected);
  EXPECT_EQ(other_out, "[LAUNCH] 使用兼容 Java 21: " + expected.string() + "\n");
  EXPECT_EQ(server.request_count(), 0u);
  // Known by its release file each time: run only by this test's own "-version" above.
  EXPECT_EQ(testkit::log_lines(calls).size(), 1u);
  install::clear_java_path_table();
}

namespace {

// A running `cat` under the given program path: a live pid that ends when its input closes.
struct RunningProgram {
  explicit RunningProgram(const fs::path &program) {
    fs::create_directories(program.parent_path());
    fs::copy_file(platform::find_program("cat").value(), program);
    platform::ProcessOptions piped;
    piped.stdin_mode = platform::Stdio::pipe;
    process.emplace(platform::start_process({program.string()}, piped).value());
  }
  ~RunningProgram() {
    process->stdin_pipe().close();
    (void)process->wait();
  }
  std::string pid() const { return std::to_string(process->pid()); }
  std::optional<platform::Process> process;
};

} // namespace

// Folders of downloads that were killed are removed by a later download, whether it succeeds or
// fails; the folder of a download that another launcher runs meanwhile stays, and nothing behind
// a link is touched.
TEST_F(RuntimeDownload, LaterDownloadRemovesFoldersOfEndedDownloads) {
  const std::string dead = [] {
    auto gone = platform::start_process({"true"});
    (void)gone->wait();
    return std::to_string(gone->pid());
  }();
  const std::string self = std::to_string(platform::current_pid());
  RunningProgram other_program(tmp.path() / "bin" / "cat");
  // Another launcher: a running program of our program's file name.
  RunningProgram launcher(tmp.path() / "other-launcher" /
                          platform::executable_path().value().filename());
  tmp.write("outside/keep.txt", "keep");

  const std::string filled_by_launcher = ".partial-temurin_21-" + launcher.pid() + "-0";
  const std::string by_hand = ".partial-by-hand";
  const std::string link = ".partial-temurin_8-" + dead + "-0";
  const std::set<std::string> kept = {filled_by_launcher, by_hand, link};
  const std::string ended[] = {
      ".partial-temurin_21-" + dead + "-0",                // its process has ended
      ".partial-temurin_17-" + other_program.pid() + "-3", // the pid runs another program now
      ".partial-temurin_21-" + self + "-999999",           // an earlier process of our pid
  };
  const std::string archive = runtime_archive();
  for (const auto &reply : {testkit::Reply::ok(archive), testkit::Reply::status_only(404)}) {
    SCOPED_TRACE(reply.status);
    for (const auto &name : ended) {
      tmp.write("runtimes/" + name + "/runtime/jdk/bin/java", "half");
      if (!fs::is_symlink(runtimes / name / "runtime" / "out"))
        fs::create_directory_symlink(tmp.path() / "outside", runtimes / name / "runtime" / "out");
    }
    tmp.write("runtimes/" + filled_by_launcher + "/runtime.zip", "being written");
    tmp.write("runtimes/" + by_hand + "/notes.txt", "mine");
    if (!fs::is_symlink(runtimes / link))
      fs::create_directory_symlink(tmp.path() / "outside", runtimes / link);

    publish(21, archive, reply);
    auto java = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21);
    EXPECT_EQ(java.has_value(), reply.status == 200);

    std::set<std::string> want = kept;
    want.insert("temurin_21"); // installed by the first round, kept by the failed one
    EXPECT_EQ(top_level(), want);
    EXPECT_EQ(testkit::read_text(runtimes / filled_by_launcher / "runtime.zip"), "being written");
    EXPECT_EQ(testkit::read_text(runtimes / by_hand / "notes.txt"), "mine");
    EXPECT_EQ(testkit::tree_of(tmp.path() / "outside"), std::set<std::string>{"keep.txt"});
    EXPECT_EQ(testkit::read_text(tmp.path() / "outside" / "keep.txt"), "keep");
  }
}

// A download running in this process keeps its folder while another one starts and clears up.
TEST_F(RuntimeDownload, ConcurrentDownloadKeepsItsFolder) {
  std::mutex mutex;
  std::condition_variable cv;
  bool first_in_flight = false, second_done = false;
  const std::string zip = runtime_archive();
  publish(21, zip);
  server.route_handler(kArchive21, [&](const testkit::ServedRequest &) {
    std::unique_lock lock(mutex);
    first_in_flight = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return second_done; });
    return testkit::Reply::ok(zip);
  });
  publish(17, host_archive(runtime_items("jdk-17/", {}, "17.0.2")));

  std::expected<fs::path, install::JreDownloadError> first =
      std::unexpected(install::JreDownloadError::io({}));
  std::jthread runner(
      [&] { first = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 21); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return first_in_flight; }));
  }
  std::set<std::string> during = top_level();
  auto second = install::download_java_runtime(runtimes, JavaDistribution::Temurin, 17);
  std::set<std::string> after_second = top_level();
  {
    std::lock_guard lock(mutex);
    second_done = true;
  }
  cv.notify_all();
  runner.join();

  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during.begin()->starts_with(".partial-temurin_21-"));
  EXPECT_EQ(after_second, (std::set<std::string>{*during.begin(), "temurin_17"}));
  EXPECT_EQ(top_level(), (std::set<std::string>{"temurin_17", "temurin_21"}));
}

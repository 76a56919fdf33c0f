// Java runtime resolution against fake `java` programs that log each call: the table, the cache
// file, the order of the candidate sources, probing (each distinct path once), and the pure
// pieces (version parser, path equality, the executable search).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "install/java_runtime.h"
#include "java_test_support.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "testkit/http_server.h"

using namespace corvane;
namespace fs = std::filesystem;
using testkit::version_text;

TEST(ParseJavaMajor, VersionTexts) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {version_text("21.0.2"), 21},
      {"java version \"1.8.0_392\"\nJava(TM) SE Runtime Environment", 8},
      {"Picked up JAVA_TOOL_OPTIONS: -Xmx2g\nopenjdk version \"21.0.2\" 2024-01-16", 21},
      {"openjdk version \"17-ea\" 2021-09-14", 17},
      {"openjdk version \"25\" 2025-09-16", 25},
      {"no version here at all", std::nullopt},
      {"", std::nullopt},
      // Without a quoted version, the first piece of digits and dots that gives one.
      {"1.8.0_392", 8},
      {"17.0.2", 17},
      {"21", 21},
      {"0021", 21},
      {"Picked up JAVA_TOOL_OPTIONS: -Xmx2g", 2},
      {"1. then 11", 11},
      {"1.300.1 then 11", 11},
      {"300 then 17", 17},
      {"99999999999999999999 8", 8},
      {"version \"abc\" but 19 later", 19},
      {"..5 .", std::nullopt},
  };
  for (const auto &[text, expected] : cases) {
    // The text after EXPECT_FALSE is only evaluated when the check fails, so major is dereferenced
    // there only when it holds a value. The cast to int prints it as a number, as a uint8_t would
    // be streamed as a character.
    auto major = install::parse_java_major(text);
    if (expected)
      EXPECT_EQ(major, std::optional<std::uint8_t>(static_cast<std::uint8_t>(*expected))) << text;
    else
      EXPECT_FALSE(major) << text << " gave " << int(*major);
  }
}

// Both kinds of separator split a path, and doubled separators, "." and a trailing separator do
// not count. Only the drive letter ignores case. A ".." is not folded away, since behind a linked
// folder it may lead somewhere else, and a path with a root differs from one without.
TEST(SameJavaPath, ComparesComponents) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"C:/Java/bin/java.exe", "C:\\Java\\bin\\java.exe", true},
      {"c:/Java/bin/java.exe", "C:\\Java\\bin\\java.exe", true},
      {"C:\\JAVA\\bin\\java.exe", "C:\\Java\\bin\\java.exe", false},
      {"/opt//jdk/./bin/java", "/opt/jdk/bin/java", true},
      {"/opt/jdk/bin/java/", "/opt/jdk/bin/java", true},
      {"/opt/jdk/bin/java", "opt/jdk/bin/java", false},
      {"/opt/jdk/../jdk/bin/java", "/opt/jdk/bin/java", false},
  };
  for (const auto &[a, b, same] : cases)
    EXPECT_EQ(install::same_java_path(a, b), same) << a << " vs " << b;
}

// The tree for b is written before the one for a, yet a is expected first, so the order may not
// depend on when the entries were made. File names match without regard to case for the Windows
// target, and javaw.exe counts as well as java.exe, but javac.exe and java.exe.txt do not.
TEST(FindJavaExecutables, DepthFirstInListingOrderSkippingStagingAndLoops) {
  testkit::TempDir tmp;
  const fs::path root = tmp.path();
  tmp.write("b/bin/java.exe", "");
  tmp.write("a/jre/bin/JAVA.EXE", "");
  tmp.write("a/bin/javaw.exe", "");
  tmp.write("a/bin/javac.exe", "");
  tmp.write("a/java.exe.txt", "");
  tmp.write(".partial-temurin_21-1-0/runtime/jdk/bin/java.exe", "");
  fs::create_directories(root / "c" / "java.exe"); // a folder named java.exe is searched, not taken
  tmp.write("c/java.exe/bin/java.exe", "");
  // This link leads back to the root. A search that followed it would find the same programs again
  // below c/loop, and then again one level deeper.
  fs::create_directory_symlink(root, root / "c" / "loop");
  std::vector<fs::path> found;
  install::find_java_executables(root, found, platform::windows_x64_target());
  // Within a, the bin folder comes before jre, and each folder is searched to its end before the
  // next one starts. The .partial- folder holds a java.exe that must be absent here.
  const std::vector<fs::path> expected = {
      root / "a/bin/javaw.exe",
      root / "a/jre/bin/JAVA.EXE",
      root / "b/bin/java.exe",
      root / "c/java.exe/bin/java.exe",
  };
  EXPECT_EQ(found, expected);

  // A root that does not exist adds nothing and raises no error, so callers need not check a
  // folder before searching it.
  std::vector<fs::path> none;
  install::find_java_executables(root / "missing", none, platform::windows_x64_target());
  EXPECT_TRUE(none.empty());

  // Linux runtimes have one program, java; a javaw or a java.exe is not one.
  testkit::TempDir linux_root;
  linux_root.write("jdk/bin/java", "");
  linux_root.write("jdk/bin/javaw", "");
  linux_root.write("jdk/bin/java.exe", "");
  std::vector<fs::path> on_linux;
  // The target is passed in rather than taken from the machine, so the name rules of both systems
  // are tested wherever the test runs.
  install::find_java_executables(linux_root.path(), on_linux, platform::linux_x64_target());
  EXPECT_EQ(on_linux, std::vector<fs::path>{linux_root.path() / "jdk/bin/java"});
}

TEST(PreferJavaw, SiblingOnlyWhenItExists) {
  testkit::TempDir tmp;
  const auto &windows = platform::windows_x64_target();
  auto with = tmp.write("with/bin/java.exe", "");
  tmp.write("with/bin/javaw.exe", "");
  auto without = tmp.write("without/bin/java.exe", "");
  auto other = tmp.write("other/bin/javac.exe", "");
  // Simply putting a w before the extension would turn javac.exe into this existing file. It is
  // here to show that only java.exe is swapped.
  tmp.write("other/bin/javacw.exe", "");
  EXPECT_EQ(install::prefer_javaw_executable(with, windows), tmp.path() / "with/bin/javaw.exe");
  EXPECT_EQ(install::prefer_javaw_executable(without, windows), without);
  EXPECT_EQ(install::prefer_javaw_executable(other, windows), other);
  // Where there is no windowless program the path stays, whatever lies beside it.
  auto linux_java = tmp.write("linux/bin/java", "");
  tmp.write("linux/bin/javaw", "");
  EXPECT_EQ(install::prefer_javaw_executable(linux_java, platform::linux_x64_target()), linux_java);
}

namespace {

// Runs the resolver on a temporary folder of its own. A test writes fake programs with fake(),
// names them through sources, configured or path_of(), and calls resolve(). It then checks the
// chosen path, the printed lines and, through calls(), which programs were really started and in
// what order.
class JavaResolution : public ::testing::Test {
protected:
  void SetUp() override {
    // The table of resolved paths belongs to the process, not to the fixture. It is cleared before
    // and after each test, as an entry left over would answer a request before the cache file or
    // the sources are looked at.
    install::clear_java_path_table();
    dirs.roaming_config_folder = at("roaming/config");
    dirs.roaming_data_folder = at("roaming/data");
    dirs.local_cache_folder = at("local/cache");
    // The function reads the member when it is called, so a test can set configured after SetUp.
    // While it is empty there is no configured path.
    sources.configured_path = [this] { return configured; };
  }
  void TearDown() override { install::clear_java_path_table(); }

  // The path below the temporary folder, where a last component "java" is the machine's java
  // program name ("java.exe" on Windows), with the system's separators as a search gives them.
  fs::path at(std::string relative) const {
    // Only a whole last component is replaced: "p8/java" becomes "p8/java.exe" on Windows, while
    // "pf/Java" and "bin/javaw" stay. Taking the last four characters is enough, since both
    // conditions guarantee that they are "java".
    if (relative == "java" || relative.ends_with("/java"))
      relative.replace(relative.size() - 4, 4, platform::host_target().java_name);
    // Tests compare these paths as text with printed lines and logged calls, so the separators
    // must be the ones the resolver itself produces.
    return (tmp.path() / relative).make_preferred();
  }
  fs::path fake(const std::string &relative, const std::string &text, int exit_code = 0,
                bool hang = false) {
    // The empty third value is the pid file, which only the test that stops a running probe needs.
    // All fakes share one log, so the order of calls across several programs can be checked.
    return testkit::write_fake_java(at(relative), log, {text, exit_code, {}, hang});
  }
  // PATH made of these folders below the temporary folder.
  void path_of(std::initializer_list<std::string> folders) {
    // The list starts afresh on each call, so a second call replaces the folders of the first.
    // Each name is made absolute below the temporary folder and joined with the machine's own
    // separator.
    sources.path_list.clear();
    for (const auto &f : folders) {
      if (!sources.path_list.empty()) sources.path_list += platform::path_list_separator;
      sources.path_list += f.empty() ? f : at(f).string();
    }
  }

  // What one call gave: the path or the error text, and the lines it printed on standard output.
  struct Outcome {
    std::expected<fs::path, std::string> result;
    std::vector<std::string> lines;
  };
  // Only the resolver's own output is captured, as the capture ends right after the call. No stop
  // token is passed; tests that cancel call the resolver directly.
  Outcome resolve(std::uint8_t major) {
    testing::internal::CaptureStdout();
    auto result = install::resolve_java_cli_path(major, dirs, sources);
    std::string out = testing::internal::GetCapturedStdout();
    Outcome o{std::move(result), {}};
    std::size_t start = 0;
    while (start < out.size()) {
      auto end = out.find('\n', start);
      // Without a further line end, end is npos and the length becomes huge, which substr cuts to
      // the rest of the text. So "a\nb" gives two lines, and "a\n" gives one with no empty line
      // after it.
      o.lines.push_back(out.substr(start, end - start));
      start = end == std::string::npos ? out.size() : end + 1;
    }
    return o;
  }
  std::vector<std::string> calls() const { return testkit::log_lines(log); }
  fs::path cache_file(std::uint8_t major) const {
    return install::java_path_cache_file(major, dirs);
  }

  testkit::TempDir tmp;
  // The initializer uses tmp, and members are initialized in the order they are declared, so tmp
  // has to stay above log.
  fs::path log = tmp.path() / "calls.log";
  config::LauncherDirs dirs;
  install::JavaSearchSources sources;
  std::optional<std::string> configured;
};

} // namespace

// One program reached by several paths (a linked folder, a linked file) runs once; each path
// still gets its line, and the first path that fits is the one used.
TEST_F(JavaResolution, OneProgramReachedByTwoPathsIsProbedOnce) {
  auto j8 = fake("p8/java", "java version \"1.8.0_392\"\n");
  fs::create_directory_symlink(tmp.path() / "p8", tmp.path() / "p8-link");
  fs::create_directories(tmp.path() / "p8-file");
  fs::create_symlink(j8, at("p8-file/java"));
  auto j21 = fake("p21/java", version_text("21.0.2"));
  fs::create_directory_symlink(tmp.path() / "p21", tmp.path() / "p21-link");
  // The link to the Java 21 folder stands before the folder itself, so the expected answer is the
  // link's path and not the one it leads to.
  path_of({"p8", "p8-link", "p8-file", "p21-link", "p21"});
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  const auto j21_link = at("p21-link/java");
  EXPECT_EQ(*o.result, j21_link);
  EXPECT_EQ(o.lines,
            (std::vector<std::string>{
                "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + j8.string(),
                "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + at("p8-link/java").string(),
                "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + at("p8-file/java").string(),
                "[LAUNCH] 使用兼容 Java 21: " + j21_link.string(),
            }));
  // Java 8 ran once for its three paths and Java 21 once. A probe's answer is thus shared by the
  // program behind a path, while lines and results keep the path as it was found.
  EXPECT_EQ(calls().size(), 2u) << testing::PrintToString(calls());
}

// A runtime's release file tells its version: no candidate that has one is started, also when
// it is reached through a link (as /usr/bin/java reaches its runtime). Without a readable one
// naming the version, the candidate is probed.
TEST_F(JavaResolution, ReleaseFileAnswersWithoutStartingTheJava) {
  auto j8 = fake("jdk8/bin/java", version_text("1.8.0_392"));
  // The release file lies beside the bin folder, two levels above the program: jdk8/bin/java is
  // described by jdk8/release.
  tmp.write("jdk8/release", "JAVA_VERSION=\"1.8.0_392\"\nOS_NAME=\"Linux\"\n");
  auto no_version = fake("jdk-odd/bin/java", version_text("11.0.2"));
  // JAVA_VERSION_DATE starts with the wanted key but is another one. Matching only the beginning
  // of the line would take a date for the version, so this runtime has to be probed.
  tmp.write("jdk-odd/release", "IMPLEMENTOR=\"Someone\"\nJAVA_VERSION_DATE=\"2024-01-16\"\n");
  auto unreadable = fake("jdk-folder/bin/java", version_text("12"));
  fs::create_directories(tmp.path() / "jdk-folder/release"); // a folder where the file belongs
  auto j21 = fake("jdk21/bin/java", version_text("21.0.2"));
  tmp.write("jdk21/release", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"21.0.2\"\n");
  fs::create_directories(tmp.path() / "usr/bin");
  std::error_code no_link;
  // With the error_code form a failure is reported in no_link instead of thrown, and the test goes
  // on with the other folder.
  fs::create_symlink(j21, at("usr/bin/java"), no_link);
  // Wine makes no symbolic links: there the runtime's own bin folder is on the path instead.
  const fs::path found = no_link ? j21 : at("usr/bin/java");
  path_of({"jdk8/bin", "jdk-odd/bin", "jdk-folder/bin", no_link ? "jdk21/bin" : "usr/bin"});
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, found);
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + j8.string(),
                         "[LAUNCH] 跳过不兼容 Java 11 (需要 17): " + no_version.string(),
                         "[LAUNCH] 跳过不兼容 Java 12 (需要 17): " + unreadable.string(),
                         "[LAUNCH] 使用兼容 Java 21: " + found.string(),
                     }));
  // Of four candidates only the two without a usable release file were started. Java 8 was refused
  // and Java 21 accepted on their release files alone.
  EXPECT_EQ(calls(), (std::vector<std::string>{no_version.string(), unreadable.string()}));
}

// Quotes, a carriage return and the last line end are all optional. The value itself must begin
// with the version: "abc 17" gives nothing, although parse_java_major would go on to a later
// number in free text. An empty result means unknown, and the resolver then starts the program to
// ask it.
TEST(ReleaseFileMajor, ValuesAsRuntimesWriteThem) {
  testkit::TempDir tmp;
  const fs::path java = tmp.write("jdk/bin/java", "");
  const std::pair<std::optional<std::string>, std::optional<int>> cases[] = {
      {"JAVA_VERSION=\"17.0.9\"\n", 17},
      {"JAVA_VERSION=\"1.8.0_392\"\n", 8},
      {"IMPLEMENTOR=\"Eclipse Adoptium\"\r\nJAVA_VERSION=\"21\"\r\n", 21},
      {"JAVA_VERSION=11.0.2\n", 11},
      {"JAVA_VERSION=\"25-ea\"", 25},
      {"JAVA_VERSION_DATE=\"2024-01-16\"\n", std::nullopt},
      {"JAVA_VERSION=\"\"\n", std::nullopt},
      {"JAVA_VERSION=\"abc 17\"\n", std::nullopt},
      {"JAVA_RUNTIME_VERSION=\"17.0.9+9\"\n", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt}, // no release file
  };
  for (const auto &[text, expected] : cases) {
    // The file of the row before must go, or the row without a release file would read it.
    // Removing a file that is not there is no error, so the first round passes too.
    fs::remove(tmp.path() / "jdk/release");
    if (text) tmp.write("jdk/release", *text);
    auto major = install::release_file_major(java);
    if (expected)
      EXPECT_EQ(major, std::optional<std::uint8_t>(static_cast<std::uint8_t>(*expected)))
          << text.value_or("(none)");
    else
      EXPECT_FALSE(major) << text.value_or("(none)");
  }
}

// The file name carries the version that was asked for, so requests for different versions do not
// overwrite each other's answer.
TEST_F(JavaResolution, CacheFilePathIsPerRequiredVersion) {
  EXPECT_EQ(install::java_path_cache_file(17, dirs),
            tmp.path() / "local/cache/launch/java-17.path");
  EXPECT_EQ(install::java_runtimes_folder(dirs), tmp.path() / "roaming/data/runtimes");
}

// The order on PATH decides, not the highest version: 21 satisfies 17 and ends the search before
// 25 is reached.
TEST_F(JavaResolution, OlderJavaSkippedNewerAcceptedAndCachedUnderTheRequiredVersion) {
  auto j8 = fake("p8/java", "java version \"1.8.0_392\"\n");
  auto j21 = fake("p21/java", version_text("21.0.2"));
  auto j25 = fake("p25/java", version_text("25"));
  path_of({"p8", "p21", "p25"});
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, j21);
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + j8.string(),
                         "[LAUNCH] 使用兼容 Java 21: " + j21.string(),
                     }));
  EXPECT_EQ(calls(), (std::vector<std::string>{j8.string(), j21.string()})); // 25 never probed
  EXPECT_EQ(testkit::read_text(cache_file(17)), j21.string());               // no line end
  // The answer is stored under the requested 17 only. Having found a Java 21 on the way does not
  // settle a later request for 21.
  EXPECT_FALSE(fs::exists(cache_file(21)));

  // Same process, same version: the table, no process at all.
  auto again = resolve(17);
  ASSERT_TRUE(again.result);
  EXPECT_EQ(*again.result, j21);
  EXPECT_EQ(again.lines,
            std::vector<std::string>{"[LAUNCH] reuse resolved Java 17: " + j21.string()});
  EXPECT_EQ(calls().size(), 2u);
}

// After the table and before any source comes the cache file. This fake would report 8, so a probe
// would refuse it; that it is returned shows that the stored path was taken as it stands.
TEST_F(JavaResolution, CacheFileIsTrimmedAndUsedWithoutProbe) {
  auto j = fake("cached/bin/java", version_text("8")); // never run: the cache is trusted
  tmp.write("local/cache/launch/java-17.path", " \t\n" + j.string() + "\r\n ");
  configured = fake("configured/java", version_text("21")).string(); // not looked at
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, j);
  EXPECT_EQ(o.lines, std::vector<std::string>{"[LAUNCH] reuse disk cached Java 17: " + j.string()});
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(testkit::read_text(cache_file(17)), j.string()); // rewritten in its clean form
  // Now in the table too.
  EXPECT_EQ(resolve(17).lines,
            std::vector<std::string>{"[LAUNCH] reuse resolved Java 17: " + j.string()});
}

TEST_F(JavaResolution, StaleCacheFileIsRemovedAndTheSearchRuns) {
  // Three texts that may not be used: an absolute path whose file is gone, blanks that trim to
  // nothing, and a relative path.
  const std::string stale_texts[] = {at("gone/bin/java").string(), "   ",
                                     "relative/bin/java"};
  auto j = fake("p/java", version_text("17.0.9"));
  path_of({"p"});
  for (const auto &stale : stale_texts) {
    // The round before has put its answer in the table, which would be used before the stale file
    // is even read.
    install::clear_java_path_table();
    tmp.write("local/cache/launch/java-17.path", stale);
    auto o = resolve(17);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, j) << stale;
    EXPECT_EQ(o.lines, std::vector<std::string>{"[LAUNCH] 使用兼容 Java 17: " + j.string()});
    EXPECT_EQ(testkit::read_text(cache_file(17)), j.string());
  }
  // One probe for each of the three rounds: what a probe found is not carried over to a later
  // search once the table is cleared.
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(JavaResolution, TableEntryWhosePathVanishedFallsThrough) {
  auto first = fake("a/java", version_text("21"));
  auto second = fake("b/java", version_text("21"));
  path_of({"a", "b"});
  ASSERT_EQ(*resolve(21).result, first);
  // The first search stored this path in both the table and the cache file, so one removal makes
  // both of them stale.
  fs::remove(first);
  auto o = resolve(21);
  ASSERT_TRUE(o.result);
  EXPECT_EQ(*o.result, second); // the table's and the file's path are gone: search again
  EXPECT_EQ(o.lines, std::vector<std::string>{"[LAUNCH] 使用兼容 Java 21: " + second.string()});
}

TEST_F(JavaResolution, ConfiguredJavawProbesItsJavaSiblingFirst) {
  // With the Windows target set, the java.exe and javaw.exe rules apply on whatever system the
  // test runs.
  sources.target = &platform::windows_x64_target();
  auto sibling = fake("jdk/bin/java.exe", version_text("1.8.0_392"));
  auto javaw = fake("jdk/bin/javaw.exe", version_text("17.0.1"));
  // The blanks and the line end around the setting must be trimmed, or the path would name no
  // file.
  configured = "  " + javaw.string() + "\n";
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, javaw);
  // The java.exe beside the configured javaw.exe is asked first. It reports 8, which is too old
  // for 17, so the javaw.exe is then probed in its own right and accepted.
  EXPECT_EQ(calls(), (std::vector<std::string>{sibling.string(), javaw.string()}));
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[LAUNCH] 跳过不兼容 Java 8 (需要 17): " + sibling.string(),
                         "[LAUNCH] 使用兼容 Java 17: " + javaw.string(),
                     }));

  // Without the sibling only the javaw itself is probed.
  install::clear_java_path_table();
  // Table and cache file both have to go, as either would answer the second request without a
  // probe. The log is removed as well, so that it holds only the calls of the second search.
  fs::remove(cache_file(17));
  fs::remove(sibling);
  fs::remove(log);
  ASSERT_TRUE(resolve(17).result);
  EXPECT_EQ(calls(), std::vector<std::string>{javaw.string()});
}

TEST_F(JavaResolution, RuntimesFolderWinsOverTheConfiguredPath) {
  auto installed = fake("roaming/data/runtimes/temurin_21/jdk-21/bin/java", version_text("21"));
  // This one is a working Java 21 too, so only the name of its folder keeps it from being started.
  testkit::write_fake_java(at("roaming/data/runtimes/.partial-temurin_21-9-0/runtime/x/bin/java"),
                           log, {version_text("21")}); // a download still being unpacked
  configured = fake("configured/bin/java", version_text("21")).string();
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, installed);
  EXPECT_EQ(o.lines, std::vector<std::string>{"[LAUNCH] 使用兼容 Java 21: " + installed.string()});
  // The configured Java would also fit, but the search ended with the first match, so it was not
  // run.
  EXPECT_EQ(calls(), std::vector<std::string>{installed.string()});
}

TEST_F(JavaResolution, SourcesInOrderEachDistinctPathProbedOnce) {
  // Every source holds one old Java, and the same path is named by several sources.
  auto pf = tmp.path() / "pf";
  auto pf86 = tmp.path() / "pf86";
  sources.program_files = pf.string();
  sources.program_files_x86 = pf86.string();
  sources.jvm_folders = {tmp.path() / "jvm"};
  // Each old Java has a version of its own, 8 to 13, so a skipped line tells which source it came
  // from.
  auto in_java = fake("pf/Java/jdk8/bin/java", version_text("1.8.0_1"));
  auto in_java86 = fake("pf86/Java/jdk9/bin/java", version_text("9"));
  auto in_adoptium = fake("pf/Eclipse Adoptium/jdk10/bin/java", version_text("10"));
  auto in_microsoft = fake("pf/Microsoft/jdk11/bin/java", version_text("11"));
  auto in_bellsoft = fake("pf/BellSoft/jdk12/bin/java", version_text("12"));
  tmp.write("pf/Java/loose-file", ""); // an entry without bin/java adds nothing
  auto in_jvm = fake("jvm/jdk13/bin/java", version_text("13"));
  auto on_path = fake("path/java", version_text("21"));
  // The doubled separator and the "." stay in the text, but by components this is the same path as
  // the one the Program Files folder yields. It is probed once, in the spelling met first.
  configured = at("pf//Java/./jdk8/bin/java").string(); // the first program-files one
  path_of({"", "pf/Java/jdk8/bin", "path", "path"});
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, on_path);
  // The order of the sources: the configured path, the Java folder of both Program Files, then the
  // vendor folders, the jvm folders and last PATH. The Java 8 appears only at the top, though two
  // later sources name it again.
  const std::vector<std::string> expected_calls = {
      at("pf//Java/./jdk8/bin/java").string(),
      in_java86.string(),
      in_adoptium.string(),
      in_microsoft.string(),
      in_bellsoft.string(),
      in_jvm.string(),
      on_path.string()};
  EXPECT_EQ(calls(), expected_calls);
  // Six skipped and one used. A repeat of the same path is dropped without a line, unlike a
  // different path that leads to the same program through a link.
  EXPECT_EQ(o.lines.size(), 7u);
  EXPECT_EQ(o.lines.back(), "[LAUNCH] 使用兼容 Java 21: " + on_path.string());
  EXPECT_EQ(o.lines[1], "[LAUNCH] 跳过不兼容 Java 9 (需要 17): " + in_java86.string());
}

TEST_F(JavaResolution, FailingProbesAreSkippedSilentlyAndNeverCached) {
  // The error text contains jdk-17, from which the version parser would read a fitting 17. The
  // exit code 1 has to rule the program out before its text counts.
  auto broken = fake("a/java", "Error: could not open `C:\\jdk-17\\lib\\jvm.cfg'", 1);
  auto silent = fake("b/java", "no digits at all");
  auto not_runnable = at("c/java"); // no program the system can start
  // The path from at() may end in .exe, so it is turned back into one relative to the temporary
  // folder, which is what write takes.
  tmp.write(fs::relative(not_runnable, tmp.path()).generic_string(), "no program\n");
  auto good = fake("d/java", version_text("17.0.2"));
  configured = not_runnable.string();
  path_of({"a", "b", "d"});
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, good);
  EXPECT_EQ(o.lines, std::vector<std::string>{"[LAUNCH] 使用兼容 Java 17: " + good.string()});
  // The configured file comes first in the search but is missing here, since it could not be
  // started and so logged nothing.
  EXPECT_EQ(calls(), (std::vector<std::string>{broken.string(), silent.string(), good.string()}));
}

TEST_F(JavaResolution, HangingProbeIsEndedAndSkippedWithALine) {
  // The limit holds for the good Java as well, so it must leave a slow machine time to start that
  // one. It also appears in the expected line, which has to change with it.
  sources.probe_time_limit = std::chrono::milliseconds(3000);
  auto hanging = fake("a/java", version_text("21"), 0, true);
  auto good = fake("b/java", version_text("21"));
  path_of({"a", "b"});
  auto o = resolve(21);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, good);
  // A Java that runs out of time gets a line, while a failing one is skipped silently: the user
  // has waited for it and sees why.
  EXPECT_EQ(o.lines, (std::vector<std::string>{
                         "[LAUNCH] 跳过无响应 Java (3000 毫秒内未结束): " + hanging.string(),
                         "[LAUNCH] 使用兼容 Java 21: " + good.string(),
                     }));
}

TEST_F(JavaResolution, NothingRelativeIsEverRun) {
  // Every source names a Java below the current folder, which must never be run.
  struct Cwd {
    // This member is initialized before the constructor's body changes the folder, so it keeps the
    // former one. The destructor goes back to it at the end of the test body, before the fixture
    // removes the temporary folder.
    fs::path old = fs::current_path();
    explicit Cwd(const fs::path &p) { fs::current_path(p); }
    ~Cwd() { fs::current_path(old); }
  } cwd(tmp.path());
  // Both fakes are real matches for 21, so if any relative name were followed from the current
  // folder, the search would succeed and the log would show it.
  fake("bin/java", version_text("21"));
  fake("pf/Java/jdk/bin/java", version_text("21"));
  configured = "bin/java";
  sources.program_files = "pf";
  sources.program_files_x86 = "";
  sources.jvm_folders = {"pf/Java"};
  // An empty entry and "." both mean the current folder to a shell, and the other two are relative
  // names for its bin folder.
  sources.path_list = ":bin:.:./bin";
  testkit::HttpServer server; // the download that follows finds nothing either
  testkit::ScopedEnv temurin("CORVANE_TEMURIN_URL", server.base_url());
  auto o = resolve(21);
  ASSERT_FALSE(o.result);
  EXPECT_TRUE(calls().empty());
  // The text grows by one prefix per layer: the resolver's own, that of the failed download, the
  // step of getting the address, and last the distribution's message.
  EXPECT_EQ(o.result.error(), "自动准备 Java 21 失败: Download failed: Failed to get download URL: "
                              "No packages found for Temurin");
  EXPECT_EQ(o.lines,
            std::vector<std::string>{"[LAUNCH] 未找到兼容 Java，准备下载 Temurin 21 运行时"});
}

TEST_F(JavaResolution, CacheWriteFailuresArePrintedAndTheResultStands) {
  auto j = fake("p/java", version_text("17"));
  path_of({"p"});
  // A file in the folder's place makes creating the folder fail for every user, whereas missing
  // rights would not stop an administrator.
  tmp.write("local/cache/launch", "a file where the folder belongs");
  auto o = resolve(17);
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(*o.result, j);
  // The line for the chosen Java comes first and the failed write after it, so the cache is
  // written once the choice is made.
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_TRUE(o.lines[1].starts_with("[LAUNCH] 写入 Java 缓存目录失败: ")) << o.lines[1];

  fs::remove(tmp.path() / "local/cache/launch");
  fs::create_directories(cache_file(21)); // a folder where the file belongs
  testing::internal::CaptureStdout();
  // The path is stored as given, without a probe: this fake reports 17 and is remembered for 21.
  // Although writing the file fails, the table has the entry, and the next request is answered
  // from it.
  install::remember_java_path(21, j, dirs);
  EXPECT_TRUE(
      testing::internal::GetCapturedStdout().starts_with("[LAUNCH] 写入 Java 路径缓存失败: "));
  auto hit = resolve(21);
  ASSERT_TRUE(hit.result);
  EXPECT_EQ(hit.lines, std::vector<std::string>{"[LAUNCH] reuse resolved Java 21: " + j.string()});
}

TEST_F(JavaResolution, StopRequestEndsTheSearch) {
  fake("p/java", version_text("21"));
  path_of({"p"});
  std::stop_source stop;
  // The stop is requested before the call, so the fitting Java on PATH must not be started.
  stop.request_stop();
  testing::internal::CaptureStdout();
  auto r = install::resolve_java_cli_path(21, dirs, sources, stop.get_token());
  // The text is dropped, but the call is needed to end the capture and give standard output back.
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Operation cancelled");
  EXPECT_TRUE(calls().empty());
}

// A stop while a probe hangs ends the probe (and the program it runs) at once, not at the
// probe's time limit: a cancelled launch does not wait for it.
TEST_F(JavaResolution, StopDuringAHangingProbeEndsItAtOnce) {
  // An hour is far beyond the 60 seconds the test waits, so a search that ends in time was ended
  // by the stop and not by its own limit.
  sources.probe_time_limit = std::chrono::hours(1);
  const fs::path pid_file = tmp.path() / "probe.pid";
  testkit::write_fake_java(at("a/java"), log, {version_text("21"), 0, pid_file, true});
  path_of({"a"});
  std::stop_source stop;
  // The capture covers the whole process, so starting it before the other thread catches what the
  // resolver prints there.
  testing::internal::CaptureStdout();
  auto resolved = std::async(std::launch::async, [&] {
    return install::resolve_java_cli_path(21, dirs, sources, stop.get_token());
  });
  // The probe runs once it has written its whole pid.
  std::string pid_text;
  // The file can be seen before it is fully written, and half of a pid would name another process.
  // The line end marks the number as complete; the time limit keeps a probe that does not start
  // from blocking the loop.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !pid_text.ends_with('\n') && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fs::exists(pid_file)) pid_text = testkit::read_text(pid_file);
  }
  ASSERT_TRUE(pid_text.ends_with('\n')) << "the probe never ran";
  const auto probe = static_cast<platform::Pid>(std::stoll(pid_text));
  stop.request_stop();
  // The future of std::async waits in its destructor for the thread to finish. A test that just
  // failed here would hang on the probe, so the probe is killed and the search awaited first.
  if (resolved.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    (void)platform::kill_process_tree(probe); // the probe ignored the stop: end it so the test can end
    resolved.wait();
    testing::internal::GetCapturedStdout();
    FAIL() << "the stop did not end the probe";
  }
  auto r = resolved.get();
  // A probe ended by a stop gets no line, unlike one that ran into its time limit.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Operation cancelled");
  // The outer value tells whether the lookup worked, the inner one whether the process exists.
  // Both are checked, as a failed lookup would otherwise pass for an ended probe.
  auto running = platform::find_running_process(probe);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value()) << "the probe still runs";
  EXPECT_FALSE(fs::exists(cache_file(21)));
}

// The machine's own java: its release file, found through the links that lead to it, names the
// version that "-version" reports.
TEST(JavaResolutionRealJava, MachineJavaIsFoundAndProbed) {
  auto java = platform::find_program("java");
  if (!java) GTEST_SKIP() << "no java on this machine";
  auto major = install::probe_java_major(fs::canonical(*java), std::chrono::seconds(60));
  ASSERT_TRUE(major);
  EXPECT_GE(*major, 8);
  // From the real program, two parents up is the runtime's folder: <runtime>/bin/java leads to
  // <runtime>/release.
  if (!fs::exists(fs::canonical(*java).parent_path().parent_path() / "release"))
    GTEST_SKIP() << "the machine's java has no release file";
  // The path goes in as PATH gave it, with its links, so the function has to follow them itself.
  // The probe above was given the resolved path.
  EXPECT_EQ(install::release_file_major(*java), major);
}

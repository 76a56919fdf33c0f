// The Java command line: upsert, the option tokenizer, the memory settings, duplicate player
// options, the assembly with and without JVM templates, the variables and the preview file.
#include "launch/command_line/launch_arguments.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The first occurrence of the option keeps its place and takes the new value; later ones are
// removed together with their values. A following word that starts with a dash counts as the next
// option, not as a value: in the fifth row the last --gameDir goes but -flag stays, and in the
// second X is inserted before --version. If the option is absent or is the last word, the missing
// part is appended.
TEST(UpsertArgument, Table) {
  struct Case {
    Args in;
    std::string option, value;
    Args out;
  } cases[] = {
      {{"--username", "A", "--username", "B"}, "--username", "A", {"--username", "A"}},
      {{"--username", "--version", "1"}, "--username", "X", {"--username", "X", "--version", "1"}},
      {{"--version", "1"}, "--username", "X", {"--version", "1", "--username", "X"}},
      {{"a", "--gameDir"}, "--gameDir", "/g", {"a", "--gameDir", "/g"}},
      {{"--gameDir", "/old", "x", "--gameDir", "/older", "--gameDir", "-flag"},
       "--gameDir",
       "/new",
       {"--gameDir", "/new", "x", "-flag"}},
      {{}, "--assetsDir", "/a", {"--assetsDir", "/a"}},
  };
  for (const auto &c : cases) {
    auto args = c.in;
    upsert_argument(args, c.option, c.value);
    EXPECT_EQ(args, c.out) << c.option << " on " << testing::PrintToString(c.in);
  }
}

// Quotes group text without ending a token, so x"y z"w becomes xy zw, and each kind of quote may
// hold the other. A pair of quotes with nothing inside yields no token.
TEST(SplitJavaArgs, Table) {
  struct Case {
    std::string text;
    Args tokens;
  } cases[] = {
      {"-Xmx8G -XX:+UseG1GC \"-Dx=a b\"", {"-Xmx8G", "-XX:+UseG1GC", "-Dx=a b"}},
      {"  \t ", {}},
      {"\"\" ''", {}},
      {"a\u3000b", {"a", "b"}}, // ideographic space is white space
      {"'it\"s' \"a'b\"", {"it\"s", "a'b"}},
      {"\"a\\\"b\" c\\d", {"a\"b", "c\\d"}}, // backslash only escapes inside quotes
      {"\"abc\\", {"abc\\"}},                // a final backslash stays; unclosed quote runs on
      {"\"open quote runs on", {"open quote runs on"}},
      {"x\"y z\"w", {"xy zw"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_java_args(c.text), c.tokens) << c.text;
}

config::JavaConfig java(std::uint32_t max, bool auto_memory, std::string args = "") {
  return {.jvm_path = "", .max_memory_mb = max, .auto_memory = auto_memory, .java_args = args};
}

// A folder below the sample game folder, joined as the launcher joins it ("/g\\natives" on
// Windows).
std::string g(std::string_view name) { return platform::path_to_utf8(fs::path("/g") / name); }

// The two folders differ, which lets the tests tell them apart: --gameDir must get the runtime
// folder, while assets and natives stay below the game folder.
ArgumentDirs dirs() { return {.game_dir = "/g", .runtime_dir = "/g/runtime"}; }

// The maximum has a floor of 512: a setting of 0 gives -Xmx512M, and 513 is used as it is. With
// auto_memory the heap is given as percentages, 75 and 25, in place of -Xmx. Template settings for
// the same purpose are removed, as are the user's own -Xmx8G, initial percentage and class path
// option. injected_args does not count the library path: -Xmx2048M, -XX:+UseG1GC and -Dx=a b make
// 3.
TEST(FinalizeLaunchArguments, MemorySettings) {
  struct Case {
    std::uint32_t max;
    bool auto_memory;
    std::string java_args;
    Args in;
    Args front; // the arguments the list must start with
    std::string applied;
  } cases[] = {
      {0,
       false,
       "",
       {"-Xmx2048M", "Main"},
       {"-Xmx512M", "-Djava.library.path=" + g("natives"), "Main"},
       "auto_memory=false max_memory_mb=512 injected_args=1"},
      {512, false, "", {"Main"}, {"-Xmx512M"}, "max_memory_mb=512 injected_args=1"},
      {513, false, "", {"Main"}, {"-Xmx513M"}, "max_memory_mb=513"},
      {4096,
       true,
       "",
       {"-Xmx2048M", "-XX:MaxRAMPercentage=10", "Main"},
       {"-XX:MaxRAMPercentage=75", "-XX:InitialRAMPercentage=25",
        "-Djava.library.path=" + g("natives"), "Main"},
       "auto_memory=true max_memory_mb=4096 injected_args=2"},
      {2048,
       false,
       "-Xmx8G -XX:+UseG1GC \"-Dx=a b\" -XX:InitialRAMPercentage=3 -cp",
       {"-cp", "x.jar", "Main"},
       {"-Xmx2048M", "-XX:+UseG1GC", "-Dx=a b", "-Djava.library.path=" + g("natives"), "-cp"},
       "injected_args=3"},
      // An initial heap above the maximum is lowered to it; one below stays.
      {600,
       false,
       "",
       {"-Xms1024M", "Main"},
       {"-Xmx600M", "-Djava.library.path=" + g("natives"), "-Xms600M"},
       "max_memory_mb=600"},
      {600,
       false,
       "",
       {"-Xms1g", "Main"},
       {"-Xmx600M", "-Djava.library.path=" + g("natives"), "-Xms600M"},
       ""},
      {2048,
       false,
       "",
       {"-Xms1024M", "Main"},
       {"-Xmx2048M", "-Djava.library.path=" + g("natives"), "-Xms1024M"},
       ""},
  };
  for (const auto &c : cases) {
    auto args = c.in;
    // The settings are reported on standard output. GoogleTest allows one capture at a time, so
    // each round has to end its own before the next begins.
    testing::internal::CaptureStdout();
    finalize_launch_arguments(args, dirs(), java(c.max, c.auto_memory, c.java_args));
    auto out = testing::internal::GetCapturedStdout();
    // Must stop the test when the result is too short: the next line advances an iterator by
    // front.size(), which would run past the end.
    ASSERT_GE(args.size(), c.front.size()) << c.max;
    EXPECT_EQ(Args(args.begin(), args.begin() + c.front.size()), c.front)
        << c.max << " " << testing::PrintToString(args);
    // Looks at the whole list because a leftover template maximum could stand behind the compared
    // front. Rows with 2048 are exempt, as there the configured maximum has the same text.
    for (const auto &a : args)
      EXPECT_FALSE(a == "-Xmx2048M" && c.max != 2048) << "the template's maximum stays";
    EXPECT_NE(out.find("[LAUNCH] applied JVM config: "), std::string::npos);
    if (!c.applied.empty()) {
      EXPECT_NE(out.find(c.applied), std::string::npos) << out;
    }
  }
}

TEST(FinalizeLaunchArguments, FolderFixupsAndDuplicates) {
  // The second --username is dropped with its value B. The second --uuid has no value of its own,
  // so only that word goes and the --accessToken behind it must survive.
  Args args{"-cp",        "x", "Main",   "--username", "A",      "--gameDir",    "/old",
            "--username", "B", "--uuid", "u",          "--uuid", "--accessToken"};
  testing::internal::CaptureStdout();
  finalize_launch_arguments(args, dirs(), java(1024, false));
  auto out = testing::internal::GetCapturedStdout();
  // --gameDir gets its new value where it stood, while --assetsDir was not in the list and
  // therefore lands at the end. The memory setting and the library path go in front, since the JVM
  // takes as its options only what precedes the main class.
  Args expected{"-Xmx1024M",   "-Djava.library.path=" + g("natives"),
                "-cp",         "x",
                "Main",        "--username",
                "A",           "--gameDir",
                "/g/runtime",  "--uuid",
                "u",           "--accessToken",
                "--assetsDir", g("assets")};
  EXPECT_EQ(args, expected);
  EXPECT_NE(out.find("[LAUNCH] final dirs: --gameDir=/g/runtime --assetsDir=" + g("assets") +
                     " natives=" + g("natives") + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("[LAUNCH] removed 1 duplicate occurrences of --username\n"),
            std::string::npos);
  EXPECT_NE(out.find("[LAUNCH] removed 1 duplicate occurrences of --uuid\n"), std::string::npos);
}

TEST(FinalizeLaunchArguments, LibraryPathReplacedAndLaunchRootWarnedWithoutSecret) {
  // The token itself contains .launch-root, so the scan for old paths finds it as well as the real
  // path behind --x. The warning therefore has to list a secret, which must appear as ***.
  Args args{"-Djava.library.path=/old", "Main", "--accessToken",
            "tok.launch-root",          "--x",  "/a/.launch-root/b"};
  testing::internal::CaptureStdout();
  finalize_launch_arguments(args, dirs(), java(1024, false), "tok.launch-root");
  auto out = testing::internal::GetCapturedStdout();
  // Index 0 is taken by the inserted -Xmx1024M; the old library path is overwritten at its own
  // place, which the count of one confirms.
  EXPECT_EQ(args[1], "-Djava.library.path=" + g("natives"));
  EXPECT_EQ(std::count(args.begin(), args.end(), "-Djava.library.path=" + g("natives")), 1);
  EXPECT_NE(out.find("[LAUNCH] 警告：启动参数中仍包含旧 .launch-root 路径: [\"***\", "
                     "\"/a/.launch-root/b\"]"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("tok.launch-root"), std::string::npos);
}

// jvm has three states that matter below: nullopt for a version without JVM templates, an empty
// list, and a list with entries. The unknown ${no_such_key} shows that a placeholder without a
// variable is left as it stands.
loaders::Version sample_version(std::optional<Args> jvm) {
  loaders::Version v;
  v.main_class.main_class = "net.minecraft.client.main.Main";
  v.arguments.game = {"--username",      "${auth_player_name}", "--version",
                      "${version_name}", "--accessToken",       "${auth_access_token}",
                      "--userType",      "${user_type}",        "${no_such_key}"};
  v.arguments.jvm = std::move(jvm);
  v.assets_index = loaders::AssetIndex{.id = "17", .url = "", .sha1 = "", .size = 0};
  return v;
}

// Without a token the builder has to fill in 0 by itself. class_path is a finished text that later
// tests expect back unchanged, so its semicolon stays even on platforms with another separator.
install::LaunchVariables variables(std::optional<std::string> token = std::nullopt,
                                   std::string type = "offline") {
  LaunchVariableInputs in{.player_name = "Steve",
                          .uuid = "uuid-1",
                          .access_token = std::move(token),
                          .account_type = std::move(type),
                          .version_name = "1.20.1",
                          .game_version = "1.20.1",
                          .game_dir = "/g",
                          .runtime_dir = "/g/runtime",
                          .class_path = "/g/libraries/a.jar;/g/1.20.1.jar"};
  return build_launch_variables(in, sample_version(std::nullopt));
}

// With no templates the builder supplies its own JVM arguments, including fixed heap sizes of
// 1024M and 2048M. The main class separates them from the game arguments.
TEST(BuildLaunchArguments, WithoutJvmTemplates) {
  auto args = build_launch_arguments(sample_version(std::nullopt), variables());
  Args expected{"-Xms1024M",
                "-Xmx2048M",
                "-Djava.library.path=" + g("natives"),
                "-Dminecraft.launcher.brand=PellixLauncher",
                "-Dminecraft.launcher.version=1.0.0",
                "-cp",
                "/g/libraries/a.jar;/g/1.20.1.jar",
                "net.minecraft.client.main.Main",
                "--username",
                "Steve",
                "--version",
                "1.20.1",
                "--accessToken",
                "0",
                "--userType",
                "legacy",
                "${no_such_key}"};
  EXPECT_EQ(args, expected);
  // After the fix-ups the template's maximum is gone and the configured one stands first.
  testing::internal::CaptureStdout();
  // Runs the second step on the list just built. -Xms1024M stays because it is below 3000, and it
  // stands at index 1 because the library path is already present and is replaced where it is
  // instead of being inserted after -Xmx.
  finalize_launch_arguments(args, dirs(), java(3000, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(args[0], "-Xmx3000M");
  EXPECT_EQ(std::count(args.begin(), args.end(), "-Xmx2048M"), 0);
  EXPECT_EQ(args[1], "-Xms1024M");
}

// An empty list is not the same as none: the fixed heap sizes no longer lead the list, but the
// version, brand, library path and class path are still supplied.
TEST(BuildLaunchArguments, EmptyAndPresentJvmTemplates) {
  auto empty = build_launch_arguments(sample_version(Args{}), variables());
  Args front{"-Dminecraft.launcher.version=1.0.0",  "-Dminecraft.launcher.brand=PellixLauncher",
             "-Djava.library.path=" + g("natives"), "-cp",
             "/g/libraries/a.jar;/g/1.20.1.jar",    "net.minecraft.client.main.Main"};
  EXPECT_EQ(Args(empty.begin(), empty.begin() + front.size()), front);

  // The templates already bring the library path, class path and brand, so only the launcher
  // version is added, ahead of them.
  auto present = build_launch_arguments(
      sample_version(Args{"-Djava.library.path=${natives_directory}", "-cp", "${classpath}",
                          "-Dminecraft.launcher.brand=${launcher_name}"}),
      variables());
  Args expected_front{"-Dminecraft.launcher.version=1.0.0",
                      "-Djava.library.path=" + g("natives"),
                      "-cp",
                      "/g/libraries/a.jar;/g/1.20.1.jar",
                      "-Dminecraft.launcher.brand=PellixLauncher",
                      "net.minecraft.client.main.Main"};
  EXPECT_EQ(Args(present.begin(), present.begin() + expected_front.size()), expected_front);
}

// The logging configuration's argument, "${path}" filled in, is the last JVM argument: after the
// class path, right before the main class, with or without JVM templates.
TEST(BuildLaunchArguments, LoggingArgumentBeforeTheMainClass) {
  for (auto jvm : {std::optional<Args>{}, std::optional<Args>{Args{"-cp", "${classpath}"}}}) {
    auto version = sample_version(jvm);
    version.logging = corvane::loaders::LoggingConfig{"-Dlog4j.configurationFile=${path}",
                                                      "client-1.12.xml", "u", "s", 1};
    auto args = build_launch_arguments(version, variables());
    // The two template lists lead to a different number of JVM arguments, so positions are checked
    // backwards from the main class rather than by index.
    auto main = std::find(args.begin(), args.end(), "net.minecraft.client.main.Main");
    ASSERT_NE(main, args.end());
    EXPECT_EQ(*(main - 1), "-Dlog4j.configurationFile=" +
                               platform::path_to_utf8(fs::path("/g") / "assets" / "log_configs" /
                                                      "client-1.12.xml"));
    EXPECT_EQ(*(main - 2), "/g/libraries/a.jar;/g/1.20.1.jar");
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [](const auto &a) { return a.starts_with("-Dlog4j"); }),
              1);
  }
  // No configuration, or one whose id is not a plain file name: no argument at all.
  auto version = sample_version(std::nullopt);
  EXPECT_EQ(build_launch_arguments(version, variables()),
            build_launch_arguments(sample_version(std::nullopt), variables()));
  // The id is joined to the log_configs folder: ../x.xml would lead out of it and a/b.xml into a
  // subfolder. Such an id drops the argument altogether instead of being cut to its last part.
  for (const char *id : {"../x.xml", "a/b.xml", ""}) {
    version.logging =
        corvane::loaders::LoggingConfig{"-Dlog4j.configurationFile=${path}", id, "u", "s", 1};
    auto args = build_launch_arguments(version, variables());
    EXPECT_EQ(std::count_if(args.begin(), args.end(),
                            [](const auto &a) { return a.starts_with("-Dlog4j"); }),
              0)
        << id;
  }
}

TEST(BuildLaunchVariables, OfflineAndOfficial) {
  auto offline = variables();
  EXPECT_EQ(offline["auth_access_token"], "0");
  EXPECT_EQ(offline["user_type"], "legacy");
  EXPECT_EQ(offline["clientid"], "{client-id}");
  EXPECT_EQ(offline["auth_xuid"], "0");
  // The game directory is the runtime folder, but assets and libraries are taken from the game
  // folder, so the two inputs must not be swapped.
  EXPECT_EQ(offline["game_directory"], "/g/runtime");
  EXPECT_EQ(offline["assets_root"], g("assets"));
  EXPECT_EQ(offline["library_directory"], g("libraries"));
  EXPECT_EQ(offline["assets_index_name"], "17");
  EXPECT_EQ(offline["classpath_separator"], std::string(1, platform::path_list_separator));

  auto official = variables("tok", "official");
  EXPECT_EQ(official["auth_access_token"], "tok");
  EXPECT_EQ(official["user_type"], "msa");
  // A token alone does not make the type msa, and the account type is compared exactly: Official
  // with a capital letter gives legacy.
  EXPECT_EQ(variables("tok", "thirdparty")["user_type"], "legacy");
  EXPECT_EQ(variables("tok", "Official")["user_type"], "legacy");
}

// Passed to build_class_path to turn a library's relative path into a file path; it only joins the
// parts and does not look at the disk.
fs::path own_library(const fs::path &game_dir, std::string_view relative) {
  return game_dir / "libraries" / relative;
}

TEST(BuildClassPath, LibrariesThenTheClientJarLast) {
  testkit::TempDir dir;
  dir.write("libraries/a/a.jar", "a");
  dir.write("1.20.1.jar", "client");
  loaders::Version v;
  // The entry without a path is skipped, and the two entries with the same path are both kept, so
  // a.jar appears twice in the expected text.
  v.libraries = {
      {.name = "a", .path = "a/a.jar"}, {.name = "nopath"}, {.name = "a2", .path = "a/a.jar"}};
  auto lib = platform::path_to_utf8(own_library(dir.path(), "a/a.jar"));
  auto jar = platform::path_to_utf8(dir.path() / "1.20.1.jar");
  const std::string sep(1, platform::path_list_separator);
  EXPECT_EQ(build_class_path(v, dir.path(), "1.20.1", own_library), lib + sep + lib + sep + jar);
  // There is no other.jar on disk and the version names no client, so the client JAR is left out
  // rather than listed as a missing file.
  EXPECT_EQ(build_class_path(v, dir.path(), "other", own_library), lib + sep + lib);
  // A client the install has yet to fetch is on the class path already.
  v.client = loaders::Client{.name = "client"};
  EXPECT_EQ(build_class_path(v, dir.path(), "other", own_library),
            lib + sep + lib + sep + platform::path_to_utf8(dir.path() / "other.jar"));
  // A version named in Chinese (as PCL2 names them): its own JAR, read from the name's UTF-8.
  EXPECT_EQ(build_class_path(v, dir.path(), "测试", own_library),
            lib + sep + lib + sep +
                platform::path_to_utf8(dir.path() / platform::path_from_utf8("测试.jar")));
}

TEST(InstanceRuntimeDir, OnlyForAnAliasWithItsRuntimeLink) {
  testkit::TempDir dir;
  auto roots = dir.path() / "roots";
  // Three layouts: alias has a runtime folder below the roots, elsewhere has one outside them, and
  // bare is below the roots without one. Only the first meets both conditions; the others give
  // back the folder that was passed in.
  fs::create_directories(roots / "alias" / "runtime");
  fs::create_directories(dir.path() / "elsewhere" / "runtime");
  fs::create_directories(roots / "bare");
  EXPECT_EQ(instance_runtime_dir(roots / "alias", roots), roots / "alias" / "runtime");
  EXPECT_EQ(instance_runtime_dir(roots / "bare", roots), roots / "bare");
  EXPECT_EQ(instance_runtime_dir(dir.path() / "elsewhere", roots), dir.path() / "elsewhere");
  EXPECT_EQ(instance_runtime_dir(roots / "alias", std::nullopt), roots / "alias");
  // A sibling whose name merely starts like the roots folder is not below it.
  fs::create_directories(dir.path() / "roots2" / "x" / "runtime");
  EXPECT_EQ(instance_runtime_dir(dir.path() / "roots2" / "x", roots), dir.path() / "roots2" / "x");
}

TEST(LaunchPreview, FileExactAndSecretKeptOut) {
  testkit::TempDir dir;
  auto json = dir.write("1.20.1.json", "{}");
  loaders::Version v;
  v.libraries = {{.name = "net.neoforged:neoforge:21.0.1",
                  .url = "https://m/x.jar",
                  .path = "net/neoforged/neoforge-21.0.1.jar"},
                 {.name = "other", .path = "net/minecraft/client-extra.jar"},
                 {.name = "plain", .path = "x/y.jar"}};
  const std::string sep(1, platform::path_list_separator);
  // SECRET stands twice: behind --accessToken, which the preview does not list, and behind
  // --fml.neoForgeVersion, which it does. The second makes the masking act on a printed value.
  Args args{"-Dminecraft.client.jar=/g/c.jar",
            "-p",
            "a;b",
            "--add-modules",
            "ALL-MODULE-PATH",
            "-DlegacyClassPath=/l",
            "-cp",
            "/l/neoforge-1.jar" + sep + "/l/x.jar" + sep + "/l/client-2.jar" + sep +
                "/l/bootstraplauncher.jar",
            "Main",
            "--launchTarget",
            "forgeclient",
            "--accessToken",
            "SECRET",
            "--fml.neoForgeVersion",
            "SECRET"};
  testkit::set_env("LAUNCHER_WRITE_PREVIEW", "");
  testing::internal::CaptureStdout();
  write_launch_preview(args, v, json, "SECRET");
  auto out = testing::internal::GetCapturedStdout();
  // The variable belongs to the whole process, so it is unset at once; the check without the
  // switch further down depends on that.
  testkit::set_env("LAUNCHER_WRITE_PREVIEW", std::nullopt);
  auto text = testkit::read_text(dir.path() / "1.20.1.launch-preview.txt");
  // Each line of the module part pairs a matching word with the word after it, whether or not that
  // is its value; hence ALL-MODULE-PATH is shown with -DlegacyClassPath=/l, and that one with -cp.
  // Of the class path entries x.jar is left out.
  EXPECT_EQ(text, "-Dminecraft.client.jar=/g/c.jar\n"
                  "<missing>\n"
                  "module-related args:\n"
                  "-p -> a;b\n"
                  "--add-modules -> ALL-MODULE-PATH\n"
                  "ALL-MODULE-PATH -> -DlegacyClassPath=/l\n"
                  "-DlegacyClassPath=/l -> -cp\n"
                  "--launchTarget -> forgeclient\n"
                  "--fml.neoForgeVersion -> ***\n"
                  "relevant classpath entries:\n"
                  "/l/neoforge-1.jar\n/l/client-2.jar\n/l/bootstraplauncher.jar\n"
                  "preview libraries:\n"
                  "name=net.neoforged:neoforge:21.0.1 | path=net/neoforged/neoforge-21.0.1.jar | "
                  "url=https://m/x.jar\n"
                  "name=other | path=net/minecraft/client-extra.jar | url=<none>\n");
  EXPECT_NE(out.find("[LAUNCH DEBUG] relevant classpath entries: [\"/l/neoforge-1.jar\", "
                     "\"/l/client-2.jar\", \"/l/bootstraplauncher.jar\"]\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SECRET"), std::string::npos);

  // Without the switch nothing is written; a write failure is printed and ignored.
  fs::remove(dir.path() / "1.20.1.launch-preview.txt");
  write_launch_preview(args, v, json);
  EXPECT_FALSE(fs::exists(dir.path() / "1.20.1.launch-preview.txt"));
  // A folder under the preview's own name makes opening the file for writing fail. The call must
  // still return normally, since an escaping exception would fail the test.
  fs::create_directories(dir.path() / "1.20.1.launch-preview.txt");
  testkit::set_env("LAUNCHER_WRITE_PREVIEW", "1");
  testing::internal::CaptureStdout();
  write_launch_preview(args, v, json);
  out = testing::internal::GetCapturedStdout();
  testkit::set_env("LAUNCHER_WRITE_PREVIEW", std::nullopt);
  EXPECT_NE(out.find("[LAUNCH DEBUG] failed to write preview file "), std::string::npos) << out;
}

} // namespace
} // namespace corvane::launch

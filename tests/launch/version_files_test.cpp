// NeoForge and Forge version files over real folders: the merged main JAR (read back by our
// reader and by `jar tf`), the instance-named documents byte for byte, the placeholder JAR, the
// JVM-argument patch, and the small readers and walks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "launch/library_roots.h"
#include "launch/version_files.h"
#include "platform/platform.h"
#include "platform/target.h"
#include "testkit/path_text.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;
using loaders::LoaderKind;

namespace {

// Tests the step that turns an installer's output into the files an instance is launched from.
// Most tests make a fresh temporary folder, plant there what an installer would have left, run one
// function on a config from config_in and read the results back from disk. Repeated runs are
// checked through file times set back an hour, so even an identical rewrite shows. The later tests
// cover the JSON readers, the library check and the walks, which hand out one item per call until
// they are empty. The shared library roots are state outside the folders, so the test that sets
// them clears them again.
std::string zip_of(const std::vector<std::pair<std::string, std::string>> &files) {
  archive::ZipWriter w;
  for (const auto &[name, content] : files) {
    // The last character decides between a folder entry and a file, so a name must not be empty.
    if (name.back() == '/')
      EXPECT_TRUE(w.add_directory(name));
    else
      EXPECT_TRUE(w.add(name, content));
  }
  return *w.finish();
}

bool on_windows() { return platform::host_target().os_name == "windows"; }

// Returns the first match in PATH order, or an empty path when there is none. It splits at ':',
// which does not suit a Windows PATH, so callers ask on_windows() first.
fs::path find_program(const std::string &name) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return {};
}

// A newline at the end adds no empty last item: "a\nb\n" gives two lines, which lets a tool's
// output be compared with a plain list of names.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line))
    out.push_back(line);
  return out;
}

// The loader's version comes before the game's, and both are strings, so swapped arguments would
// compile. The name is used twice in the list and therefore copied, not moved: "I" also gives the
// document path I.json in the game folder.
LocalLaunchConfig config_in(const fs::path &g, std::string n, LoaderKind kind, std::string v,
                            std::string m) {
  return {n, g / (n + ".json"), g, std::move(v), std::move(m), kind, nullptr};
}

fs::file_time_type mtime(const fs::path &p) { return fs::last_write_time(p); }

// Moves a file's time back, so that a rewrite shows even within one clock tick.
void age(const fs::path &p) { fs::last_write_time(p, mtime(p) - std::chrono::hours(1)); }

// The ignore list holds an empty piece and ${version_name}.jar, which the patch has to drop, next
// to neoforge-21.1.1.jar, which has to stay.
const char *neo_document =
    R"({"id":"neoforge-21.1.1","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",
"arguments":{"game":["--fml.neoForgeVersion","21.1.1","--fml.mcVersion","1.21.1"],
"jvm":["-DignoreList=a.jar,,${version_name}.jar,neoforge-21.1.1.jar,b.jar","-Xss2M"]}})";

} // namespace

TEST(VersionFilePaths, NamesOfTheInstallersOutput) {
  const fs::path g = "/g";
  // The literals are turned into fs::path and compared element by element, so the kind of slash
  // does not matter.
  EXPECT_EQ(neoforge_version_dir(g, "21.1.1"), "/g/versions/neoforge-21.1.1");
  EXPECT_EQ(neoforge_main_jar_path(g, "21.1.1"), "/g/versions/neoforge-21.1.1/neoforge-21.1.1.jar");
  EXPECT_EQ(neoforge_main_json_path(g, "21.1.1"),
            "/g/versions/neoforge-21.1.1/neoforge-21.1.1.json");
  EXPECT_EQ(neoforge_library_dir(g, "21.1.1"), "/g/libraries/net/neoforged/neoforge/21.1.1");
  EXPECT_EQ(neoforge_client_jar_path(g, "21.1.1"),
            "/g/libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-client.jar");
  EXPECT_EQ(neoforge_universal_jar_path(g, "21.1.1"),
            "/g/libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-universal.jar");
  EXPECT_EQ(forge_version_id("1.20.1", "47.2.0"), "1.20.1-forge-47.2.0");
  EXPECT_EQ(forge_version_dir(g, "1.20.1", "47.2.0"), "/g/versions/1.20.1-forge-47.2.0");
  EXPECT_EQ(forge_version_json_path(g, "1.20.1", "47.2.0"),
            "/g/versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json");
  EXPECT_EQ(forge_installer_path(g, "1.20.1", "47.2.0"),
            "/g/.forge/forge-1.20.1-47.2.0-installer.jar");
  // Versions from documents never lead out of the game folder.
  EXPECT_EQ(neoforge_library_dir(g, "../../etc"), "/g/libraries/net/neoforged/neoforge/_");
  // The whole name becomes one underscore; the harmless parts of a bad version are not kept.
  EXPECT_EQ(neoforge_version_dir(g, "x/../../y"), "/g/versions/_");
  // Two bad parts still give a single underscore, because the check covers the joined name.
  EXPECT_EQ(forge_version_dir(g, "..", "/x"), "/g/versions/_");
}

TEST(VersionFilesReady, EachLoaderChecksOnlyItsOwnFiles) {
  testkit::TempDir t;
  const auto g = t.path();
  auto neo = config_in(g, "I", LoaderKind::NeoForge, "21.1.1", "1.21.1");
  auto forge = config_in(g, "I", LoaderKind::Forge, "47.2.0", "1.20.1");
  auto fabric = config_in(g, "I", LoaderKind::Fabric, "0.15.7", "1.20.1");
  // For another loader's instance the question does not apply and the answer is true, even though
  // the folder is still empty. A caller can therefore ask both questions without looking at the
  // kind first.
  EXPECT_TRUE(neoforge_main_files_ready(fabric));
  EXPECT_TRUE(forge_version_json_ready(fabric));
  EXPECT_TRUE(neoforge_main_files_ready(forge));
  EXPECT_TRUE(forge_version_json_ready(neo));
  EXPECT_FALSE(neoforge_main_files_ready(neo));
  EXPECT_FALSE(forge_version_json_ready(forge));
  t.write("versions/neoforge-21.1.1/neoforge-21.1.1.jar", "main");
  // This document stays empty for the rest of the test and the checks still reach true, so
  // readiness says nothing about whether the document can be parsed.
  t.write("versions/neoforge-21.1.1/neoforge-21.1.1.json", "");
  // Same length as the main JAR, 4 bytes, so that the client JAR is the one thing missing in the
  // checks that follow.
  t.write("I.jar", "main");
  EXPECT_FALSE(neoforge_main_files_ready(neo)); // the client JAR is still missing
  EXPECT_FALSE(neoforge_installer_outputs_ready(neo));
  const fs::path client = g / "libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-client.jar";
  fs::create_directories(client);
  EXPECT_FALSE(neoforge_main_files_ready(neo)); // a folder is no JAR
  // The folder has to go before a file can take its name.
  fs::remove(client);
  t.write("libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-client.jar", "");
  EXPECT_FALSE(neoforge_main_files_ready(neo)); // nor is an empty file
  t.write("libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-client.jar", "client");
  EXPECT_TRUE(neoforge_installer_outputs_ready(neo));
  EXPECT_TRUE(neoforge_main_files_ready(neo));
  // The instance's JAR is the copy of the main JAR: of another size it is not ready, and neither
  // is an empty main JAR; what the installer made is still there for both.
  t.write("I.jar", "mai");
  // 3 bytes against the main JAR's 4.
  EXPECT_FALSE(neoforge_main_files_ready(neo));
  t.write("I.jar", "");
  t.write("versions/neoforge-21.1.1/neoforge-21.1.1.jar", "");
  // Both JARs now have 0 bytes, so their sizes agree; the answer is still false because an empty
  // main JAR does not count.
  EXPECT_FALSE(neoforge_main_files_ready(neo));
  EXPECT_TRUE(neoforge_installer_outputs_ready(neo));
  t.write("versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", "{}");
  EXPECT_TRUE(forge_version_json_ready(forge));
}

TEST(WriteNeoforgeMainJar, MergesClientAndUniversalAndPlacesTheInstanceFiles) {
  testkit::TempDir t;
  const auto g = t.path();
  auto c = config_in(g, "Pack", LoaderKind::NeoForge, "21.1.1", "1.21.1");
  // Built entry by entry instead of with zip_of, because the merge has to keep compression
  // methods, Unix modes and odd names that zip_of cannot set.
  archive::ZipWriter client;
  ASSERT_TRUE(client.add("META-INF/MANIFEST.MF", "client manifest"));
  // The name ends in a backslash, not a slash, so the folder flag has to be passed explicitly.
  ASSERT_TRUE(client.add_raw("bin\\", {}, archive::Method::Stored, true, std::nullopt));
  ASSERT_TRUE(client.add_raw("run.sh", "#!/bin/sh\n", archive::Method::Deflate, false, 0755));
  ASSERT_TRUE(client.add("stored.txt", "kept stored", archive::Method::Stored));
  ASSERT_TRUE(client.add_directory("net/"));
  t.write("libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-client.jar", *client.finish());
  // The manifest and net/ are also in the client JAR. Just the class file is new, so the merged
  // JAR has 5 + 1 = 6 entries.
  t.write("libraries/net/neoforged/neoforge/21.1.1/neoforge-21.1.1-universal.jar",
          zip_of({{"META-INF/MANIFEST.MF", "universal manifest"},
                  {"net/", ""},
                  {"net/neoforged/Mod.class", "class bytes"}}));
  t.write("versions/neoforge-21.1.1/neoforge-21.1.1.json", neo_document);

  ASSERT_TRUE(write_neoforge_main_jar(c));

  auto main = neoforge_main_jar_path(g, "21.1.1");
  auto merged = archive::ZipReader::open(main);
  ASSERT_TRUE(merged);
  std::vector<std::string> names;
  for (const auto &e : merged->entries())
    names.push_back(e.name);
  // The client's entries come first in their own order, followed by those that only the universal
  // JAR has.
  EXPECT_EQ(names, (std::vector<std::string>{"META-INF/MANIFEST.MF", "bin\\", "run.sh",
                                             "stored.txt", "net/", "net/neoforged/Mod.class"}));
  // Where both JARs have an entry, the client's content wins.
  EXPECT_EQ(*merged->read("META-INF/MANIFEST.MF"), "client manifest");
  EXPECT_EQ(*merged->read("net/neoforged/Mod.class"), "class bytes");
  // In the ZIP format method 0 is stored and 8 is deflate, so entries keep the method they had in
  // the client JAR.
  EXPECT_EQ(merged->find("stored.txt")->method, 0);
  EXPECT_EQ(merged->find("run.sh")->method, 8);
  // The mode may carry file type bits above the permissions, so they are masked off.
  EXPECT_EQ(*merged->find("run.sh")->unix_mode() & 07777, 0755u);
  // 0x10 is the MS-DOS folder attribute. It keeps this entry a folder although its name has no
  // trailing slash.
  EXPECT_EQ(merged->find("bin\\")->external_attributes & 0x10, 0x10u);

  // The JDK's own tool reads it (the Windows tests have no JDK, only the fake java.exe).
  if (!on_windows()) {
    auto jar = find_program("jar");
    ASSERT_FALSE(jar.empty());
    auto listed = testkit::run_program(jar, {"tf", main.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // The tool lists entries in archive order, so the order is checked along with the names.
    EXPECT_EQ(lines(listed.out), names);
  }

  // The instance's JAR is the main JAR; its document is the installer's, patched.
  EXPECT_EQ(testkit::read_text(g / "Pack.jar"), testkit::read_text(main));
  auto doc = json::parse_value(testkit::read_text(g / "Pack.json"));
  ASSERT_TRUE(doc);
  // The client option is new and goes first. The ignore list shrinks from five pieces to three,
  // and -Xss2M is left alone.
  EXPECT_EQ(
      (*doc)["arguments"]["jvm"],
      json::Value::parse(R"(["-Dminecraft.client.jar=${library_directory}/../${version_name}.jar",
              "-DignoreList=a.jar,neoforge-21.1.1.jar,b.jar","-Xss2M"])"));
  // The file must hold exactly the launcher's own formatting of the document, not the installer's
  // spacing.
  EXPECT_EQ(testkit::read_text(g / "Pack.json"), version_document_text(*doc));

  // A second run builds nothing and rewrites nothing.
  age(main);
  age(g / "Pack.jar");
  age(g / "Pack.json");
  auto times = std::vector{mtime(main), mtime(g / "Pack.jar"), mtime(g / "Pack.json")};
  ASSERT_TRUE(write_neoforge_main_jar(c));
  // The placed document differs from the installer's because it is patched, and yet its time stays
  // the same: the comparison has to be with the patched text, or every launch would rewrite it.
  EXPECT_EQ((std::vector{mtime(main), mtime(g / "Pack.jar"), mtime(g / "Pack.json")}), times);
}

TEST(WriteNeoforgeMainJar, ACutShortMainJarIsBuiltAnew) {
  testkit::TempDir t;
  const auto g = t.path();
  auto c = config_in(g, "I", LoaderKind::NeoForge, "1.0", "1.21.1");
  t.write("libraries/net/neoforged/neoforge/1.0/neoforge-1.0-client.jar", zip_of({{"a", "1"}}));
  t.write("libraries/net/neoforged/neoforge/1.0/neoforge-1.0-universal.jar", zip_of({{"b", "2"}}));
  t.write("versions/neoforge-1.0/neoforge-1.0.json", R"({"mainClass":"M"})");
  auto whole = zip_of({{"a", "1"}, {"b", "2"}});
  // A ZIP's directory and end record are at its tail, so the first half alone cannot be opened as
  // an archive. The file does exist and is not empty, so a check for those two things would accept
  // it.
  t.write("versions/neoforge-1.0/neoforge-1.0.jar", whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(write_neoforge_main_jar(c));
  auto merged = archive::ZipReader::open(neoforge_main_jar_path(g, "1.0"));
  ASSERT_TRUE(merged);
  // One entry from each source, so the JAR was merged again and not just replaced by a copy of one
  // of them.
  EXPECT_EQ(merged->entries().size(), 2u);
  EXPECT_EQ(testkit::read_text(g / "I.jar"), testkit::read_text(neoforge_main_jar_path(g, "1.0")));
  // A document without "arguments"."jvm" is placed as it is.
  EXPECT_EQ(testkit::read_text(g / "I.json"), R"({"mainClass":"M"})");
}

TEST(WriteNeoforgeMainJar, SourcesAndErrors) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error; // empty: success
    // The bytes expected in the instance's JAR; cases with an error leave it empty and it is not
    // compared.
    std::string launch_jar;
  };
  const std::string lib = "libraries/net/neoforged/neoforge/1.0/";
  const std::string doc = "versions/neoforge-1.0/neoforge-1.0.json";
  // Names in braces stand for paths that are known only once a case has its temporary folder. A
  // single source is copied without being opened: "CLIENT" is no archive and still succeeds. Two
  // sources have to be merged, so garbage fails there, and the error names the client JAR, which
  // is read first.
  const std::vector<Case> cases = {
      {"only the client JAR becomes the launch JAR",
       {{lib + "neoforge-1.0-client.jar", "CLIENT"}, {doc, "{}"}},
       "",
       "CLIENT"},
      {"a cut-short main JAR that cannot be built anew is passed over",
       {{"versions/neoforge-1.0/neoforge-1.0.jar", std::string("PK\x03\x04cut", 7)},
        {lib + "neoforge-1.0-client.jar", "CLIENT"},
        {doc, "{}"}},
       "",
       "CLIENT"},
      {"only the universal JAR",
       {{lib + "neoforge-1.0-universal.jar", "UNIVERSAL"}, {doc, "{}"}},
       "",
       "UNIVERSAL"},
      {"no JAR at all",
       {{doc, "{}"}},
       "NeoForge installer 未生成可用的启动 JAR: {main}、{client} 或 {universal}",
       ""},
      {"no document",
       {{lib + "neoforge-1.0-client.jar", "CLIENT"}},
       "NeoForge installer 未生成标准版本 JSON: {doc}",
       ""},
      {"a source that is no archive",
       {{lib + "neoforge-1.0-client.jar", "garbage"},
        {lib + "neoforge-1.0-universal.jar", "garbage"},
        {doc, "{}"}},
       "读取 NeoForge JAR 失败 {client}: ",
       ""},
      {"a document that does not parse",
       {{lib + "neoforge-1.0-client.jar", "CLIENT"}, {doc, "{"}},
       "解析 ASCII 版本元数据别名失败: ",
       ""},
  };
  for (const auto &c : cases) {
    testkit::TempDir t;
    const auto g = t.path();
    for (const auto &[p, bytes] : c.files)
      t.write(p, bytes);
    auto result = write_neoforge_main_jar(config_in(g, "I", LoaderKind::NeoForge, "1.0", "1"));
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(testkit::read_text(g / "I.jar"), c.launch_jar) << c.what;
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    auto expected = c.error;
    // Replaces the first occurrence and leaves the text alone if the key is absent, so all four
    // keys can be tried on every case.
    auto put = [&](std::string key, const fs::path &p) {
      if (auto at = expected.find(key); at != std::string::npos)
        expected.replace(at, key.size(), util::path_to_utf8(p));
    };
    put("{main}", neoforge_main_jar_path(g, "1.0"));
    put("{client}", neoforge_client_jar_path(g, "1.0"));
    put("{universal}", neoforge_universal_jar_path(g, "1.0"));
    put("{doc}", g / doc);
    // Just the beginning is compared, since some messages end in the reader's or parser's own
    // words. Both sides get the same slashes first.
    EXPECT_TRUE(testkit::slashed(result.error()).starts_with(testkit::slashed(expected)))
        << c.what << ": " << result.error();
    // A failed run must not leave an instance document behind, even when the document itself is
    // what cannot be parsed.
    EXPECT_FALSE(fs::exists(g / "I.json")) << c.what;
  }
}

TEST(WriteGeneratedVersionJson, ForgeDocumentByteExactAndThePlaceholderJar) {
  testkit::TempDir t;
  const auto g = t.path();
  auto c = config_in(g, "MyPack", LoaderKind::Forge, "47.2.0", "1.20.1");
  // Nothing has been installed yet, so the error has to name the exact document that was expected.
  EXPECT_EQ(write_generated_version_json(c).error(),
            "Forge installer 未生成版本 JSON: " +
                forge_version_json_path(g, "1.20.1", "47.2.0").string());

  // The keys are out of order on purpose, and "id" and "launcherLoader" hold values that must be
  // replaced: the output is sorted, carries the instance's name as its id and says "forge" instead
  // of "x".
  t.write(
      "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
      R"({"mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher","id":"1.20.1-forge-47.2.0",)"
      R"("inheritsFrom":"1.20.1","libraries":[],"arguments":{"game":["--fml.forgeVersion","47.2.0"]},"launcherLoader":"x"})");
  ASSERT_TRUE(write_generated_version_json(c));
  // Compared as raw text, so the two-space indent, the key order and the missing newline at the
  // end are all part of the contract.
  EXPECT_EQ(testkit::read_text(g / "MyPack.json"), R"({
  "arguments": {
    "game": [
      "--fml.forgeVersion",
      "47.2.0"
    ]
  },
  "id": "MyPack",
  "inheritsFrom": "1.20.1",
  "launcherGenerated": true,
  "launcherLoader": "forge",
  "launcherLoaderVersion": "47.2.0",
  "launcherMinecraftVersion": "1.20.1",
  "libraries": [],
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher"
})");
  // No Forge JAR: an empty archive, exactly its 22-byte end record.
  auto placeholder = testkit::read_text(g / "MyPack.jar");
  // The signature takes 4 bytes; the other 18, which hold the counts, size, offset and comment
  // length, are zero.
  EXPECT_EQ(placeholder, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  if (!on_windows()) {
    auto jar = find_program("jar");
    ASSERT_FALSE(jar.empty());
    // The JDK's tool accepts the empty archive too, so the placeholder is a valid JAR and not
    // merely a file with the right name.
    EXPECT_EQ(testkit::run_program(jar, {"tf", (g / "MyPack.jar").string()}).exit_code, 0);
  }

  // Again: nothing changes, so nothing is written.
  age(g / "MyPack.json");
  age(g / "MyPack.jar");
  auto times = std::vector{mtime(g / "MyPack.json"), mtime(g / "MyPack.jar")};
  ASSERT_TRUE(write_generated_version_json(c));
  EXPECT_EQ((std::vector{mtime(g / "MyPack.json"), mtime(g / "MyPack.jar")}), times);

  // An existing launch JAR is never replaced by a placeholder; a Forge JAR replaces it.
  t.write("MyPack.jar", "real game jar");
  ASSERT_TRUE(write_generated_version_json(c));
  EXPECT_EQ(testkit::read_text(g / "MyPack.jar"), "real game jar");
  t.write("versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.jar", "forge jar");
  ASSERT_TRUE(write_generated_version_json(c));
  EXPECT_EQ(testkit::read_text(g / "MyPack.jar"), "forge jar");
}

TEST(WriteGeneratedVersionJson, TopLevelKindsAndBrokenDocumentsLoseNothing) {
  struct Case {
    const char *document;
    std::string expected; // the instance document, or the error prefix
    bool ok;
  };
  // A null document is treated as an empty object and receives the five launcher fields. An array
  // is valid JSON but cannot take them, so it fails with the same prefix as text that is cut
  // short.
  const std::vector<Case> cases = {
      {"null",
       "{\n  \"id\": \"I\",\n  \"launcherGenerated\": true,\n  \"launcherLoader\": \"forge\",\n"
       "  \"launcherLoaderVersion\": \"2\",\n  \"launcherMinecraftVersion\": \"1\"\n}",
       true},
      {"[1]", "解析 Forge 版本元数据失败: ", false},
      {"{\"a\":", "解析 Forge 版本元数据失败: ", false},
  };
  for (const auto &c : cases) {
    testkit::TempDir t;
    t.write("versions/1-forge-2/1-forge-2.json", c.document);
    // Planted before each run: success has to replace it, and failure has to leave it whole, so
    // the new text must be complete before this file is touched.
    t.write("I.json", "previous good document");
    auto result =
        write_generated_version_json(config_in(t.path(), "I", LoaderKind::Forge, "2", "1"));
    if (c.ok) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(testkit::read_text(t.path() / "I.json"), c.expected);
    } else {
      ASSERT_FALSE(result) << c.document;
      EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
      EXPECT_EQ(testkit::read_text(t.path() / "I.json"), "previous good document");
    }
  }
}

TEST(PatchAsciiAliasJvmArgs, IgnoreListClientJarAndUntouchedFiles) {
  struct Case {
    const char *what;
    const char *document;
    std::optional<std::string> jvm; // nullopt: the file stays byte for byte
  };
  const char *client_option = "-Dminecraft.client.jar=${library_directory}/../${version_name}.jar";
  // The patch is called with the version name Old and the alias Alias. Of the five pieces in the
  // first list, the empty one, ${version_name}.jar and Old.jar go, which leaves a.jar,b.jar. Items
  // that are not strings, such as the 1 in the second case, pass through. An existing client
  // option is corrected where it stands and not added a second time.
  const std::vector<Case> cases = {
      {"ignore list filtered, client option added first",
       R"({"arguments":{"jvm":["-DignoreList=a.jar,,${version_name}.jar,Old.jar,b.jar"]}})",
       std::string(R"([")") + client_option + R"(","-DignoreList=a.jar,b.jar"])"},
      {"an empty ignore list stays empty", R"({"arguments":{"jvm":["-DignoreList=",1]}})",
       std::string(R"([")") + client_option + R"(","-DignoreList=",1])"},
      {"the alias's client JAR points back at the version name",
       R"({"arguments":{"jvm":["-X","-Dminecraft.client.jar=${library_directory}/../Alias.jar"]}})",
       std::string(R"(["-X",")") + client_option + R"("])"},
      {"client option present and no ignore list: untouched",
       R"({"z":1, "arguments":{"jvm":["-Dminecraft.client.jar=${library_directory}/../${version_name}.jar"]}})",
       std::nullopt},
      {"no jvm array", R"({"arguments":{"game":[]}})", std::nullopt},
      {"not an object", R"([1])", std::nullopt},
  };
  for (const auto &c : cases) {
    testkit::TempDir t;
    auto path = t.write("doc.json", c.document);
    // Documents with nothing to patch, even an array, count as success.
    ASSERT_TRUE(patch_ascii_alias_jvm_args(path, "Old", "Alias")) << c.what;
    auto text = testkit::read_text(path);
    if (!c.jvm) {
      // The untouched document has a space after a comma and "z" before "arguments", so parsing
      // and writing it again would show.
      EXPECT_EQ(text, c.document) << c.what;
      continue;
    }
    auto doc = json::parse_value(text);
    ASSERT_TRUE(doc) << c.what;
    EXPECT_EQ((*doc)["arguments"]["jvm"], json::Value::parse(*c.jvm)) << c.what;
    EXPECT_EQ(text, version_document_text(*doc)) << c.what;
  }
  testkit::TempDir t;
  // A missing file and one that does not parse give different prefixes, so the message tells which
  // step failed.
  EXPECT_TRUE(patch_ascii_alias_jvm_args(t.path() / "missing.json", "a", "b")
                  .error()
                  .starts_with("读取 ASCII 版本元数据别名失败: "));
  EXPECT_TRUE(patch_ascii_alias_jvm_args(t.write("bad.json", "{"), "a", "b")
                  .error()
                  .starts_with("解析 ASCII 版本元数据别名失败: "));
}

TEST(GameArgumentValue, OnlyTheFirstMatchCounts) {
  struct Case {
    const char *document;
    std::optional<std::string> value;
  };
  // The first match settles the answer: in the second case it is followed by the number 5, so the
  // result is none and the later "47" is not considered. A flag at the very end has no value. A
  // "game" that is a plain string and the older "minecraftArguments" text are not searched.
  const Case cases[] = {
      {R"({"arguments":{"game":["--fml.forgeVersion","47.2.0"]}})", "47.2.0"},
      {R"({"arguments":{"game":["--fml.forgeVersion",5,"--fml.forgeVersion","47"]}})",
       std::nullopt},
      {R"({"arguments":{"game":["x","--fml.forgeVersion"]}})", std::nullopt},
      {R"({"arguments":{"game":"--fml.forgeVersion 1"}})", std::nullopt},
      {R"({"arguments":{}})", std::nullopt},
      {R"({"minecraftArguments":"--fml.forgeVersion 1"})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(game_argument_value(json::Value::parse(c.document), "--fml.forgeVersion"), c.value)
        << c.document;
}

TEST(ReadJsonFileOrNone, OnlyWholeParsedText) {
  testkit::TempDir t;
  EXPECT_EQ(read_json_file_or_none(t.write("a.json", R"({"a":1})")),
            json::Value::parse(R"({"a":1})"));
  EXPECT_FALSE(read_json_file_or_none(t.write("b.json", "{\"a\":")));
  // The byte FF cannot occur in UTF-8, so this is refused although its quotes are balanced.
  EXPECT_FALSE(read_json_file_or_none(t.write("c.json", "\"\xFF\"")));
  EXPECT_FALSE(read_json_file_or_none(t.path() / "missing.json"));
  // A folder gives none, just like a missing file.
  EXPECT_FALSE(read_json_file_or_none(t.path()));
}

TEST(AllVersionLibrariesPresent, FirstMissingLibraryEndsTheCheck) {
  testkit::TempDir t;
  const auto g = t.path() / "game";
  // The roots outlive this test, hence the reset at its end. A shared root holds the library tree
  // directly, without a "libraries" folder in between.
  store_shared_library_roots({t.path() / "shared"});
  t.write("game/libraries/g/a/1/a-1.jar", "x");
  t.write("shared/g/b/1/b-1.jar", "x");
  // g:a:1 is in the game folder and g:b:1 only in the shared root. The entry "bad" and the one
  // with just a url give no path to look for and are passed over. The last is allowed on osx
  // alone, so its absence does not matter on other systems.
  auto doc = json::Value::parse(R"({"libraries":[{"name":"g:a:1"},{"name":"bad"},
      {"name":"x","downloads":{"artifact":{"url":"u"}}},{"name":"g:b:1"},
      {"name":"g:osx:1","rules":[{"action":"allow","os":{"name":"osx"}}]}]})");
  EXPECT_TRUE(all_version_libraries_present(doc, g));
  doc["libraries"].push_back(json::Value::parse(R"({"name":"g:c:1"})"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(all_version_libraries_present(doc, g));
  // g:c:1 is in neither place, and the line names the path in the game folder, not the one in the
  // shared root.
  EXPECT_EQ(testkit::slashed(testing::internal::GetCapturedStdout()),
            testkit::slashed("[LAUNCH] direct launch check missing library: " +
                             util::path_to_utf8(g / "libraries/g/c/1/c-1.jar") + "\n"));
  // An object where a list belongs counts as no libraries, so nothing is missing.
  EXPECT_TRUE(all_version_libraries_present(json::Value::parse(R"({"libraries":{}})"), g));
  store_shared_library_roots({});
}

TEST(PipelineWalks, EachGivesItsItemsInOrder) {
  // After the name come the url and then the path, each of which may be absent.
  std::vector<loaders::Library> libs = {
      {"net.neoforged:neoforge:1", std::nullopt, "net/neoforged/neoforge/1/neoforge-1.jar", {}, {}},
      {"g:plain:1", "https://u", "g/plain/1/plain-1.jar", {}, {}},
      {"x:client-extra:1", "https://c", std::nullopt, {}, {}},
      {"y:z:1", std::nullopt, "y/client-1.jar", {}, {}},
  };
  // The walk is taken by reference because each call to next moves it forward. The first empty
  // result ends the loop.
  auto collect = [](auto &walk, auto next) {
    std::vector<std::string> out;
    while (auto item = next(walk))
      out.push_back(*item);
    return out;
  };
  LibraryClasspathWalk cp{libs, "/r"};
  // Three of the four libraries appear: the one without a path has no file to put on the class
  // path.
  EXPECT_EQ(testkit::slashed(collect(cp, next_library_classpath_entry)),
            (std::vector<std::string>{"/r/net/neoforged/neoforge/1/neoforge-1.jar",
                                      "/r/g/plain/1/plain-1.jar", "/r/y/client-1.jar"}));
  LibraryWalk lw{libs};
  // g:plain:1 is left out. The others match by "neoforge" or "client" in the name, or, for y:z:1,
  // by "client" in the path alone.
  EXPECT_EQ(collect(lw, next_neoforge_library_description),
            (std::vector<std::string>{"name=net.neoforged:neoforge:1 | "
                                      "path=net/neoforged/neoforge/1/neoforge-1.jar | url=<none>",
                                      "name=x:client-extra:1 | path=<none> | url=https://c",
                                      "name=y:z:1 | path=y/client-1.jar | url=<none>"}));
  // U+3000 is the ideographic space, which a split on ASCII blanks would leave inside a word.
  WordWalk words{"  --a\u3000b\t\n c  "};
  EXPECT_EQ(collect(words, next_whitespace_word_owned),
            (std::vector<std::string>{"--a", "b", "c"}));
  WordWalk none{" \t "};
  EXPECT_TRUE(collect(none, next_whitespace_word_owned).empty());
  std::vector<std::string> args = {"-p",
                                   "mods",
                                   "-cp",
                                   "x",
                                   "--add-modules",
                                   "ALL-MODULE-PATH",
                                   "-DlegacyClassPath=a",
                                   "--fml.neoForgeVersion"};
  ArgumentWalk aw{args};
  // Each reported argument is shown with the one after it, and the last stands alone. The walk
  // moves one argument at a time, so ALL-MODULE-PATH appears first as a value and then on its own
  // turn. -cp and its value are not reported.
  EXPECT_EQ(collect(aw, next_module_argument_description),
            (std::vector<std::string>{"-p -> mods", "--add-modules -> ALL-MODULE-PATH",
                                      "ALL-MODULE-PATH -> -DlegacyClassPath=a",
                                      "-DlegacyClassPath=a -> --fml.neoForgeVersion",
                                      "--fml.neoForgeVersion"}));
  const std::string sep(1, platform::path_list_separator);
  // The walk holds a view: the text stays alive beside it.
  const std::string class_path = "/l/neoforge-1.jar" + sep + "/l/other.jar" + sep +
                                 "/l/bootstraplauncher-1.jar" + sep + "/l/client-2.jar";
  ClasspathPieceWalk pieces{class_path};
  // other.jar is dropped, and the remaining pieces keep their class path order.
  EXPECT_EQ(collect(pieces, next_relevant_classpath_entry),
            (std::vector<std::string>{"/l/neoforge-1.jar", "/l/bootstraplauncher-1.jar",
                                      "/l/client-2.jar"}));
}

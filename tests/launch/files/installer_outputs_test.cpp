// The record of what a Forge or NeoForge installer made for the client, and the check every road
// asks of it: over real folders, with the real documents for what another launcher's folder
// names.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "launch/files/installer_outputs.h"
#include "testkit/temp_dir.h"
#include "util/files.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;
using loaders::LoaderKind;

namespace {

// The fields are filled by position, so a member added or moved in LocalLaunchConfig changes where
// these values land. The loader version comes before the game version; both are plain strings, so
// swapping them would still compile.
LocalLaunchConfig config_in(const fs::path &g, LoaderKind kind, std::string v, std::string m) {
  return {"Pack", g / "Pack.json", g, std::move(v), std::move(m), kind, nullptr};
}

// Points one level above the source folder, outside the repository, so the folder may be absent;
// the test that reads it checks for that first.
fs::path real_loaders() {
  return fs::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "loaders";
}

} // namespace

// The steps share one record path and build on each other: no record, a complete one, a pending
// one over it, a row of rejected texts, and last a folder in its place.
TEST(InstallerOutputsRecord, KeptPerLoaderAndVersionsAndReadOnlyWhole) {
  testkit::TempDir t;
  const auto c = config_in(t.path(), LoaderKind::NeoForge, "21.1.248", "1.21.1");
  EXPECT_EQ(installer_outputs_record_path(c), t.path() / ".launcher-cache/Pack.installer-outputs");
  EXPECT_FALSE(read_installer_outputs_record(c).has_value());

  // Neither file exists in the temporary folder, so writing and reading a record take the sizes as
  // given and do not look at the files it names.
  const InstallerOutputsRecord complete{
      true,
      {{"versions/neoforge-21.1.248/neoforge-21.1.248.json", 4100},
       {"libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar", 12}}};
  ASSERT_TRUE(write_installer_outputs_record(c, complete));
  // The whole text is compared, so the order of the lines and the final newline are part of the
  // format. In a file line the size comes first and the path takes the rest of the line.
  EXPECT_EQ(testkit::read_text(installer_outputs_record_path(c)),
            "schema=1\nloader=NeoForge\nloader_version=21.1.248\nmc=1.21.1\nstate=complete\n"
            "file=4100 versions/neoforge-21.1.248/neoforge-21.1.248.json\n"
            "file=12 libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar\n");
  auto read = read_installer_outputs_record(c);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(read->files, complete.files);
  // A second write replaces the first record. A pending record carries no files and still reads
  // back as a record, with `complete` false.
  ASSERT_TRUE(write_installer_outputs_record(c, {false, {}}));
  read = read_installer_outputs_record(c);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->complete);

  // Of another loader or version, or not whole: no record of this instance's.
  const std::string head = "schema=1\nloader=NeoForge\nloader_version=21.1.248\nmc=1.21.1\n";
  // Each text breaks one rule. The first two are pending without files, which is valid in itself,
  // so only the loader or the version 21.1.247 can reject them. The others: complete with no
  // files, a last line without its newline as a cut-off write would leave, a size that is no
  // number, a negative size, a path that climbs out, an absolute path, a pending state that lists
  // files, and an unknown state.
  for (const std::string &text :
       {std::string("schema=1\nloader=Forge\nloader_version=21.1.248\nmc=1.21.1\nstate=pending\n"),
        std::string(
            "schema=1\nloader=NeoForge\nloader_version=21.1.247\nmc=1.21.1\nstate=pending\n"),
        head + "state=complete\n", head + "state=complete\nfile=12 a/b.jar",
        head + "state=complete\nfile=x a/b.jar\n", head + "state=complete\nfile=-1 a/b.jar\n",
        head + "state=complete\nfile=12 ../b.jar\n", head + "state=complete\nfile=12 /b.jar\n",
        head + "state=pending\nfile=12 a/b.jar\n", head + "state=done\n"}) {
    t.write(".launcher-cache/Pack.installer-outputs", text);
    EXPECT_FALSE(read_installer_outputs_record(c).has_value()) << text;
  }
  // A folder where the record goes: writing it fails, naming it.
  fs::remove(installer_outputs_record_path(c));
  // The file left by the loop has to be gone before this, or the folder could not be made. The
  // child `x` keeps the folder from being empty, so a plain remove of that path would fail too.
  fs::create_directories(installer_outputs_record_path(c) / "x");
  auto failed = write_installer_outputs_record(c, complete);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("记录安装器输出失败 ")) << failed.error();
}

// Starts from a record that matches the disk, breaks one thing at a time and repairs it, then
// takes the record itself away.
TEST(InstallerOutputsCheck, ARecordHoldsWhileEachFileHasItsSize) {
  testkit::TempDir t;
  const auto c = config_in(t.path(), LoaderKind::Forge, "47.3.0", "1.20.1");
  const std::string doc = "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json";
  const std::string patched =
      "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar";
  t.write(doc, "{}");
  t.write(patched, "patched");
  // An installer of this launcher's, so that without a record the check never looks at the
  // document.
  t.write(".forge/forge-1.20.1-47.3.0-installer.jar", "installer");
  // The sizes are the byte counts of what was just written: "{}" is 2 and "patched" is 7.
  ASSERT_TRUE(write_installer_outputs_record(c, {true, {{doc, 2}, {patched, 7}}}));
  auto check = check_installer_outputs(c);
  EXPECT_EQ(check.state, InstallerOutputsState::recorded);
  EXPECT_EQ(check.document, doc);

  // Each change leaves the version document alone and spoils either the patched client or the
  // record. In the first, "patche" has 6 bytes where the record says 7, so a file that merely
  // exists is not enough.
  struct Case {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"patched client of another size", [&] { t.write(patched, "patche"); }},
      {"patched client empty", [&] { t.write(patched, ""); }},
      {"patched client gone", [&] { fs::remove(t.path() / patched); }},
      {"a folder in its place",
       [&] {
         // The file must go first, since a folder cannot be created over it.
         fs::remove(t.path() / patched);
         fs::create_directories(t.path() / patched);
       }},
      {"the record pending",
       [&] {
         (void)write_installer_outputs_record(c, {false, {}});
       }},
  };
  for (const auto &c_ : cases) {
    SCOPED_TRACE(c_.what);
    c_.change();
    // All five cases give the same answer: missing, but not unrecorded. A pending record still
    // counts as a record, so `unrecorded` stays false for it as well.
    check = check_installer_outputs(c);
    EXPECT_EQ(check.state, InstallerOutputsState::missing);
    EXPECT_FALSE(check.unrecorded);
    // One case leaves a folder here, which `fs::remove` could not delete if it had content. File
    // and record are both put back, so the next case starts from a state that holds.
    fs::remove_all(t.path() / patched);
    t.write(patched, "patched");
    ASSERT_TRUE(write_installer_outputs_record(c, {true, {{doc, 2}, {patched, 7}}}));
  }
  // No record, but the installer of this launcher's: its profile has to say.
  fs::remove(installer_outputs_record_path(c));
  // The loop's last pass restored both files, so the missing state here comes from the absent
  // record alone, and `unrecorded` is what tells it from the cases above.
  check = check_installer_outputs(c);
  EXPECT_EQ(check.state, InstallerOutputsState::missing);
  EXPECT_TRUE(check.unrecorded);
  // Other loaders need no installer.
  for (auto kind : {LoaderKind::Vanilla, LoaderKind::Fabric, LoaderKind::Quilt})
    EXPECT_EQ(check_installer_outputs(config_in(t.path(), kind, "1", "1.20.1")).state,
              InstallerOutputsState::not_needed);
}

// What the real documents' "--fml.*" arguments say their installers made, worked out by hand:
// the patched client, and the SRG and extra JARs of the game version and its mappings.
TEST(DerivedInstallerOutputs, TheRealDocuments) {
  // Skips instead of failing, so a checkout without the shared folder still passes.
  if (!fs::is_directory(real_loaders()))
    GTEST_SKIP() << "the real documents are not beside the repository: " << real_loaders();
  // Below this prefix the game version and its mappings version are joined by a dash and used
  // twice, as folder and in the file name: 1.21.1 and 20240808.144430 give
  // client-1.21.1-20240808.144430-srg.jar inside 1.21.1-20240808.144430.
  const std::string client = "libraries/net/minecraft/client/";
  struct Case {
    const char *file;
    // nullopt means that the document names no outputs, which is not equal to an empty list. The
    // lists are compared in order: patched client, SRG, extra.
    std::optional<std::vector<std::string>> outputs;
  } cases[] = {
      {"neoforge-21.1.248/version.json",
       std::vector<std::string>{
           "libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar",
           client + "1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar",
           client + "1.21.1-20240808.144430/client-1.21.1-20240808.144430-extra.jar"}},
      {"forge-1.20.1-47.3.0/version.json",
       std::vector<std::string>{
           "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar",
           client + "1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
           client + "1.20.1-20230612.114412/client-1.20.1-20230612.114412-extra.jar"}},
      {"forge-1.19.4-45.1.0.version.json",
       std::vector<std::string>{
           "libraries/net/minecraftforge/forge/1.19.4-45.1.0/forge-1.19.4-45.1.0-client.jar",
           client + "1.19.4-20230314.122934/client-1.19.4-20230314.122934-srg.jar",
           client + "1.19.4-20230314.122934/client-1.19.4-20230314.122934-extra.jar"}},
      {"1.17.1-forge-37.0.97.json",
       std::vector<std::string>{
           "libraries/net/minecraftforge/forge/1.17.1-37.0.97/forge-1.17.1-37.0.97-client.jar",
           client + "1.17.1-20210706.113038/client-1.17.1-20210706.113038-srg.jar",
           client + "1.17.1-20210706.113038/client-1.17.1-20210706.113038-extra.jar"}},
      {"1.15.2-forge-31.2.x.json",
       std::vector<std::string>{
           "libraries/net/minecraftforge/forge/1.15.2-31.2.20/forge-1.15.2-31.2.20-client.jar",
           client + "1.15.2-20200515.085601/client-1.15.2-20200515.085601-srg.jar",
           client + "1.15.2-20200515.085601/client-1.15.2-20200515.085601-extra.jar"}},
      // Launchwrapper Forge and Fabric name none.
      {"1.7.10-Forge10.13.3.1400-1.7.10.json", std::nullopt},
      {"fabric-loader-0.14.21-1.20.1.json", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    auto text = util::read_file(real_loaders() / c.file);
    // An ASSERT ends the whole test, so one unreadable document also keeps the cases after it from
    // running.
    ASSERT_TRUE(text);
    auto document = json::parse_value(*text);
    ASSERT_TRUE(document);
    EXPECT_EQ(derived_installer_outputs(*document), c.outputs);
  }
}

TEST(DerivedInstallerOutputs, GroupsAndPiecesThatWouldLeaveTheLibraries) {
  // Builds the smallest document that can be asked: only the game arguments, each flag followed by
  // its value.
  auto with = [](std::vector<std::string> game) {
    return json::Value{{"arguments", {{"game", game}}}};
  };
  // NeoForge for 1.20.1: its own group.
  EXPECT_EQ(derived_installer_outputs(with({"--fml.forgeVersion", "47.1.106", "--fml.mcVersion",
                                            "1.20.1", "--fml.forgeGroup", "net.neoforged"})),
            (std::vector<std::string>{
                "libraries/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-client.jar"}));
  // One bad or absent piece refuses the whole result, not just the path it belongs to. In the
  // third list the versions 21.1.248 and 1.21.1 are good enough for a patched client, yet the
  // climbing "--fml.neoFormVersion" still gives nullopt. The list above, which has no mappings
  // version at all, gives the client alone.
  for (const auto &game : std::vector<std::vector<std::string>>{
           {"--fml.forgeVersion", "../../x", "--fml.mcVersion", "1.20.1"},
           {"--fml.forgeVersion", "47.1.106", "--fml.mcVersion", "1.20.1", "--fml.forgeGroup",
            ".."},
           {"--fml.neoForgeVersion", "21.1.248", "--fml.mcVersion", "1.21.1",
            "--fml.neoFormVersion", "a/../../b"},
           {"--fml.forgeVersion", "47.3.0"}, // no game version
       })
    EXPECT_EQ(derived_installer_outputs(with(game)), std::nullopt) << testing::PrintToString(game);
}

// Reading a Forge or NeoForge installer JAR written by our ZIP writer: the two documents, every
// way the read can fail, and the files a client install of a profile writes (the real profiles
// among them).
#include <filesystem>

#include <gtest/gtest.h>

#include "loader_world.h"
#include "archive/zip_reader.h"
#include "loaders/neoforge_installer.h"
#include "util/files.h"

using namespace corvane;
using namespace corvane::loaders;
namespace fx = corvane::loaders::fixtures;

namespace {

// Changes the first occurrence of `from` only. A missing `from` is recorded as a failure, because
// otherwise a reworded fixture would leave the document as it was and the case would no longer
// test its edit. EXPECT is used since the fatal ASSERT macros cannot return from a function that
// has a result.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The JAR with the 16-bit field at `local_at` of the local header of `entry`, and at `central_at`
// of its central header, set to `value` (flags 6/8, method 8/10, low half of the CRC-32 14/16).
std::string with_entry_u16(std::string jar, const std::string &entry, std::size_t local_at,
                           std::size_t central_at, std::uint16_t value) {
  // `name_at` is the length of the header's fixed part, after which the entry name begins;
  // `field_at` counts from the signature as well.
  struct Header {
    std::string signature;
    std::size_t name_at, field_at;
  };
  // Both headers of the entry get the value, so that they agree whichever one a reader goes by.
  for (const Header &h :
       {Header{"PK\x03\x04", 30, local_at}, Header{"PK\x01\x02", 46, central_at}}) {
    std::size_t at = 0;
    // Every entry has its own header with the same signature, so the search moves on one byte at a
    // time until the name fits too. Only `entry.size()` bytes are compared, so the first name that
    // begins with `entry` is taken.
    while ((at = jar.find(h.signature, at)) != std::string::npos &&
           jar.compare(at + h.name_at, entry.size(), entry) != 0)
      ++at;
    EXPECT_NE(at, std::string::npos) << entry;
    if (at == std::string::npos) return jar;
    // ZIP fields are little-endian, low byte first: the value 12 is written as the bytes 12 and 0.
    // Two bytes are replaced and the JAR keeps its length, so the offsets recorded in it still
    // hold.
    jar[at + h.field_at] = static_cast<char>(value & 0xFF);
    jar[at + h.field_at + 1] = static_cast<char>(value >> 8);
  }
  return jar;
}

} // namespace

TEST(NeoForgeInstaller, ReadsBothDocuments) {
  testkit::TempDir dir;
  auto jar = dir.write("installer.jar", fx::standard_installer());
  auto read = read_neoforge_installer_metadata(jar);
  // ASSERT ends the test here on failure, because `*read` below needs a value.
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const auto &[profile, description] = *read;
  EXPECT_EQ(profile.version, "neoforge-21.1.77");
  EXPECT_EQ(profile.minecraft, "1.21.1");
  // Data values and arguments come back as written: the brackets round the artifact name, the
  // leading slash of the path and `${version_name}` are left for later steps to resolve.
  EXPECT_EQ(profile.data.at("MC_EXTRA").client, "[net.minecraft:client:1.21.1:extra]");
  EXPECT_EQ(profile.data.at("BINPATCH").client, "/data/client.lzma");
  ASSERT_EQ(profile.processors.size(), 2u);
  EXPECT_EQ(profile.processors[0].sides, std::vector<std::string>{"client"});
  EXPECT_TRUE(profile.processors[1].sides.empty()); // the key may be left out
  ASSERT_EQ(profile.libraries.size(), 2u);
  EXPECT_EQ(profile.libraries[1].downloads.artifact.path, "org/ow2/asm/asm/9.8/asm-9.8.jar");
  EXPECT_EQ(profile.libraries[1].downloads.artifact.size, 7u);
  EXPECT_EQ(description.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_TRUE(description.jvm.has_value());
  EXPECT_EQ(description.jvm->front(), "-DignoreList=client-extra,${version_name}.jar");
  EXPECT_EQ(description.game, (std::vector<std::string>{"--fml.neoForgeVersion", "21.1.77"}));
  ASSERT_EQ(description.libraries.size(), 2u);
  EXPECT_EQ(description.libraries[1].path,
            "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar");
}

TEST(NeoForgeInstaller, ReadFailures) {
  // Two sound documents, which most cases break in a single place. Their libraries differ in name,
  // g:a:1 and g:b:1, so an error can be traced to the document it came from.
  const std::string profile =
      fx::install_profile_json({fx::installer_library("g:a:1", "g/a/1/a-1.jar")});
  const std::string version = fx::version_json({fx::installer_library("g:b:1", "g/b/1/b-1.jar")});
  // One broken installer and the error it must give. `text` may hold `<jar>`, which stands for the
  // path of the file written for the case.
  struct Case {
    const char *what;
    std::string jar; // written as the installer file
    QueryError::Kind kind;
    std::string text; // the whole display text, or a part of it for JSON reader messages
    bool whole;
  };
  using K = QueryError::Kind;
  // The profile comes first: with both documents absent it is the one reported, and a broken
  // profile hides a missing version.json. In the patched JARs the two offsets pick the field: 6
  // and 8 with 1 set the encryption flag, 8 and 10 with 12 the method, 14 and 16 with 0 clear half
  // of the recorded checksum. The oversized profile is padded with leading spaces, which JSON
  // allows, to exactly one byte past the limit, so its size is all that is wrong with it.
  std::vector<Case> cases = {
      {"no version.json", fx::installer_jar(profile, ""), K::MissingField,
       "Missing field 'version.json in installer JAR' in manifest data", true},
      {"no documents", fx::installer_jar("", ""), K::MissingField,
       "Missing field 'install_profile.json in installer JAR' in manifest data", true},
      {"broken profile before a missing version.json", fx::installer_jar(profile + "x", ""),
       K::Json, "JSON parsing error: <jar>!/install_profile.json: trailing characters", false},
      {"not a ZIP archive", "PK but not really an archive", K::Conversion,
       "Conversion error: Failed to open ZIP archive: invalid ZIP archive: no end of central "
       "directory",
       true},
      // An entry that cannot be opened counts as missing; one that fails while read does not.
      {"profile encrypted",
       with_entry_u16(fx::installer_jar(profile, version), "install_profile.json", 6, 8, 1),
       K::MissingField, "Missing field 'install_profile.json in installer JAR' in manifest data",
       true},
      {"version.json with an unknown compression method",
       with_entry_u16(fx::installer_jar(profile, version), "version.json", 8, 10, 12),
       K::MissingField, "Missing field 'version.json in installer JAR' in manifest data", true},
      {"profile content damaged",
       with_entry_u16(fx::installer_jar(profile, version), "install_profile.json", 14, 16, 0),
       K::Conversion, "Conversion error: Failed to read install_profile.json: ", false},
      // A few kilobytes of the file that inflate past what is read whole are refused unread.
      {"profile that inflates past the limit",
       fx::installer_jar(
           std::string(archive::kWholeEntryLimit + 1 - profile.size(), ' ') + profile, version),
       K::Conversion,
       "Conversion error: Failed to read install_profile.json: entry too large to read whole: "
       "`install_profile.json` records " +
           std::to_string(archive::kWholeEntryLimit + 1) + " bytes, more than " +
           std::to_string(archive::kWholeEntryLimit),
       true},
      {"profile not UTF-8", fx::installer_jar("{\"spec\":\"\xff\"}", version), K::Conversion,
       "Conversion error: Failed to read install_profile.json: stream did not contain valid UTF-8",
       true},
      {"sides null",
       fx::installer_jar(replaced(profile, R"("sides":["client"])", R"("sides":null)"), version),
       K::Json, "JSON parsing error: <jar>!/install_profile.json: invalid type: null", false},
      {"profile artifact size -1",
       fx::installer_jar(replaced(profile, R"("size":7)", R"("size":-1)"), version), K::Json,
       "JSON parsing error: ", false},
      {"profile artifact url null",
       fx::installer_jar(
           replaced(profile, R"("url":"https://maven.test/g/a/1/a-1.jar")", R"("url":null)"),
           version),
       K::Json, "JSON parsing error: <jar>!/install_profile.json: invalid type: null", false},
      // The errors name the document in the installer.
      {"version.json library name of two pieces",
       fx::installer_jar(profile, replaced(version, R"("name":"g:b:1")", R"("name":"g:b")")),
       K::Conversion,
       "Conversion error: <jar>!/version.json: library name `g:b` has fewer than three pieces",
       true},
      {"version.json not JSON", fx::installer_jar(profile, version + "}"), K::Json,
       "JSON parsing error: <jar>!/version.json: ", false},
      {"profile without libraries name",
       fx::installer_jar(replaced(profile, R"("name":"g:a:1",)", ""), version), K::Json,
       "JSON parsing error: <jar>!/install_profile.json: ", false},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const auto &c : cases) {
    // Each case gets a file of its own, case0.jar, case1.jar and so on, so no case reads what
    // another wrote.
    const auto jar = dir.write("case" + std::to_string(n++) + ".jar", c.jar);
    auto read = read_neoforge_installer_metadata(jar);
    // A read that succeeds ends the whole test, as there would be no error to look at in the lines
    // below.
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().kind, c.kind) << c.what;
    std::string text = c.text;
    // The temporary folder is known only at run time, so the path is put into the expected text
    // here; 5 is the length of `<jar>`.
    if (auto at = text.find("<jar>"); at != std::string::npos) text.replace(at, 5, jar.string());
    // Where the message ends in the JSON or ZIP reader's own wording, only the part given in the
    // case has to appear in it.
    if (c.whole)
      EXPECT_EQ(read.error().message(), text) << c.what;
    else
      EXPECT_NE(read.error().message().find(text), std::string::npos)
          << c.what << ": " << read.error().message();
  }
  // The file is never created, so this fails before any ZIP reading. The message gives the
  // system's reason but not the path.
  auto missing = read_neoforge_installer_metadata(dir.path() / "absent.jar");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error().message(),
      "Conversion error: Failed to open installer JAR: No such file or directory (os error 2)");
}

TEST(NeoForgeInstaller, WhatARealProfileLeavesOutReadsAsAbsent) {
  // No hideExtract (Forge's profiles have none), spec, serverJarPath or icon; extra keys
  // anywhere; a key given twice (the later one counts).
  std::string profile = fx::install_profile_json({});
  // Each field is cut together with the comma after it, so that the rest stays valid JSON.
  for (const char *field : {R"("hideExtract":true,)", R"("spec":1,)", R"("icon":"",)"})
    profile = replaced(profile, field, "");
  // This field is cut with the comma before it instead, again to keep the document valid.
  profile = replaced(profile, R"(,"serverJarPath":"{LIBRARY_DIR}/server.jar")", "");
  profile = replaced(profile, R"("profile":"NeoForge",)", R"("extra":{"a":[1,2]},)");
  // The new MC_EXTRA goes in ahead of the fixture's own, so "first" is the value that must lose.
  profile =
      replaced(profile, R"("data":{)", R"("data":{"MC_EXTRA":{"client":"first","server":"s"},)");
  // A JVM argument that is neither a text nor a ruled object is passed over; a library without
  // downloads lies where its name says.
  std::string version = replaced(fx::version_json({R"({"name":"g:b:1"})"}), R"("logging":{},)",
                                 R"("logging":{"client":{}},"downloads":{},)");
  // Puts an empty object and a number in front of a real argument, which must still be read after
  // them.
  version = replaced(version, R"("-DlibraryDirectory=${library_directory}")",
                     R"({},7,"-DlibraryDirectory=${library_directory}")");
  testkit::TempDir dir;
  auto read =
      read_neoforge_installer_metadata(dir.write("i.jar", fx::installer_jar(profile, version)));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->first.data.at("MC_EXTRA").client, "[net.minecraft:client:1.21.1:extra]");
  // The whole list is compared, so a trace of the two inserted values, or a lost neighbour, would
  // show.
  EXPECT_EQ(read->second.jvm,
            (std::vector<std::string>{"-DignoreList=client-extra,${version_name}.jar",
                                      "-DlibraryDirectory=${library_directory}"}));
  ASSERT_EQ(read->second.libraries.size(), 1u);
  // Worked out from the name g:b:1: group g, artifact b and version 1 give the folders, then the
  // file b-1.jar.
  EXPECT_EQ(read->second.libraries[0].path, "g/b/1/b-1.jar");

  // A profile with nothing in it at all.
  auto bare =
      read_neoforge_installer_metadata(dir.write("bare.jar", fx::installer_jar("{}", "{}")));
  // Empty objects are valid documents, unlike the absent ones in ReadFailures: missing keys leave
  // empty lists and are no error.
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->first.processors.empty());
  EXPECT_TRUE(bare->second.libraries.empty());
}

namespace {

// The folder lies next to the repository, not in it, and may be absent; the caller has to check
// before reading from it.
std::filesystem::path real_loaders() {
  return std::filesystem::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "real-documents" / "loaders";
}

} // namespace

// The files a client install of the real profiles writes, worked out by hand from each
// processor: the version document, then every client or both-sides processor's "--output",
// "--slim" and "--extra" files and its "outputs", in order and each once. The server's
// processors (the bundler's libraries folder, the run scripts) write nothing for a client.
TEST(InstallerClientOutputs, TheRealProfiles) {
  // Skips instead of failing, so that a checkout without these documents can still pass its tests.
  if (!std::filesystem::is_directory(real_loaders()))
    GTEST_SKIP() << "the real documents are not beside the repository: " << real_loaders();
  // `profile` is a path below real_loaders() and also the name handed to the reader for its
  // errors. The outputs are relative to the game folder.
  struct Case {
    const char *profile;
    std::vector<std::string> outputs;
  };
  // The strings up to the table are path stems, the Maven folder and file name without classifier
  // and extension; the rows add endings such as "-mappings.txt" or "-slim.jar".
  const std::string neo =
      "libraries/net/neoforged/neoform/1.21.1-20240808.144430/neoform-1.21.1-20240808.144430";
  const std::string neo_client =
      "libraries/net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430";
  const std::string mcp = "libraries/de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
                          "mcp_config-1.20.1-20230612.114412";
  const std::string client =
      "libraries/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412";
  const std::string mcp19 = "libraries/de/oceanlabs/mcp/mcp_config/1.19.4-20230314.122934/"
                            "mcp_config-1.19.4-20230314.122934";
  const std::string client19 =
      "libraries/net/minecraft/client/1.19.4-20230314.122934/client-1.19.4-20230314.122934";
  // The version document repeats the id as folder and file name. The id comes from inside the
  // profile and not from its path, as the last row shows: a file named forge-1.19.4-45.1.0 gives
  // test1-forge-forgetest1.
  const Case cases[] = {
      {"neoforge-21.1.248/install_profile.json",
       {"versions/neoforge-21.1.248/neoforge-21.1.248.json", neo + "-mappings.txt",
        neo_client + "-mappings.txt", neo + "-mappings-merged.txt", neo_client + "-slim.jar",
        neo_client + "-extra.jar", neo_client + "-srg.jar",
        "libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar"}},
      {"forge-1.20.1-47.3.0/install_profile.json",
       {"versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json", mcp + "-mappings.txt",
        client + "-mappings.txt", mcp + "-mappings-merged.txt", client + "-slim.jar",
        client + "-extra.jar", client + "-srg.jar",
        "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar"}},
      {"forge-1.19.4-45.1.0.install_profile.json",
       {"versions/test1-forge-forgetest1/test1-forge-forgetest1.json", mcp19 + "-mappings.txt",
        client19 + "-mappings.txt", mcp19 + "-mappings-merged.txt", client19 + "-slim.jar",
        client19 + "-extra.jar", client19 + "-srg.jar",
        "libraries/net/minecraftforge/forge/1.19.4-45.1.0/forge-1.19.4-45.1.0-client.jar"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.profile);
    auto text = util::read_file(real_loaders() / c.profile);
    ASSERT_TRUE(text);
    auto profile = read_install_profile_text(*text, c.profile);
    ASSERT_TRUE(profile.has_value()) << profile.error();
    auto outputs = installer_client_outputs(*profile, c.profile);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    // Comparing whole lists also catches a wrong order, a repeated file and an output taken from a
    // server processor.
    EXPECT_EQ(*outputs, c.outputs);
  }
}

TEST(InstallerClientOutputs, AProfileThatCannotBeInstalledNamesItsFile) {
  // Builds a small profile with one patching processor and lets `change` alter it before it is
  // returned. The parameter is `auto` because each case passes a lambda of its own type.
  auto profile_with = [](auto change) {
    NeoForgeMetaData profile;
    profile.version = "1.20.1-forge-47.3.0";
    profile.data["PATCHED"] = {"[net.minecraftforge:forge:1.20.1-47.3.0:client]", ""};
    profile.data["BINPATCH"] = {"/data/client.lzma", ""};
    Processor patch;
    patch.jar = "net.minecraftforge:binarypatcher:1.1.1";
    // The cases below rewrite `args[3]`, the value after "--output", so the order of this list
    // matters to them. {MC_SRG} has no data entry here, yet the output cases still report their
    // output: an unknown key in an input argument does not come first.
    patch.args = {"--clean", "{MC_SRG}", "--output", "{PATCHED}", "--apply", "{BINPATCH}"};
    profile.processors.push_back(patch);
    change(profile);
    return profile;
  };
  struct Case {
    const char *what;
    NeoForgeMetaData profile;
    const char *error;
  };
  // Each expected error begins with the name passed in, p.json, and quotes the offending value as
  // the profile has it, with {ROOT} not filled in.
  const Case cases[] = {
      {"library name of two pieces", profile_with([](auto &p) {
         // The empty braces leave the download record blank, so the name is all there is to judge.
         p.libraries.push_back({"net.minecraftforge:forge", {}});
       }),
       "p.json: library name `net.minecraftforge:forge` has fewer than three pieces"},
      {"library path outside", profile_with([](auto &p) {
         // The name is sound here; the path in the download record is what climbs out, so that
         // path is checked as well.
         p.libraries.push_back({"g:a:1", {{"", 0, "", "../../a-1.jar"}}});
       }),
       "p.json: the path of library `g:a:1` leaves the libraries folder"},
      {"data path outside", profile_with([](auto &p) {
         // The value has no slash: its group part ".." alone leads out of the folder. MC_SRG is
         // only an input of the processor, so the check covers data entries that are no output
         // too.
         p.data["MC_SRG"] = {"[..:x:1:srg]", ""};
       }),
       "p.json: the data entry MC_SRG names a path that leaves the libraries folder: [..:x:1:srg]"},
      {"output outside the game folder",
       profile_with([](auto &p) { p.processors[0].args[3] = "{ROOT}/../escape.jar"; }),
       "p.json: a processor output outside the game folder: {ROOT}/../escape.jar"},
      {"output an absolute path",
       profile_with([](auto &p) { p.processors[0].args[3] = "/tmp/patched.jar"; }),
       "p.json: a processor output outside the game folder: /tmp/patched.jar"},
      {"output key that is no data",
       profile_with([](auto &p) { p.processors[0].outputs["{NOWHERE}"] = "''"; }),
       "p.json: unknown value {NOWHERE}"},
      {"version id that is no file name", profile_with([](auto &p) { p.version = "../1.20.1"; }),
       "p.json: the version id `../1.20.1` is no file name"},
  };
  for (const auto &c : cases) {
    auto outputs = installer_client_outputs(c.profile, "p.json");
    ASSERT_FALSE(outputs.has_value()) << c.what;
    EXPECT_EQ(outputs.error(), c.error) << c.what;
  }
  // A server-side processor may write where it likes: a client install never runs it.
  auto server = profile_with([](auto &p) {
    // With no sides given the processor counts for the client too, as the cases above rely on;
    // naming only "server" takes it out.
    p.processors[0].sides = {"server"};
    // An absolute path like the one refused above, so success here shows that the outputs of a
    // skipped processor are not checked.
    p.processors[0].args[3] = "/srv/patched.jar";
  });
  auto outputs = installer_client_outputs(server, "p.json");
  ASSERT_TRUE(outputs.has_value()) << outputs.error();
  // Only the version document is left, which is listed whether or not a processor runs.
  EXPECT_EQ(*outputs,
            std::vector<std::string>{"versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json"});
}

// Reading a NeoForge installer JAR written by our ZIP writer: the two documents and every way the
// read can fail.
#include <gtest/gtest.h>

#include "loader_world.h"
#include "loaders/neoforge_installer.h"

using namespace corvane;
using namespace corvane::loaders;
namespace fx = corvane::loaders::fixtures;

namespace {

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
  struct Header {
    std::string signature;
    std::size_t name_at, field_at;
  };
  for (const Header &h :
       {Header{"PK\x03\x04", 30, local_at}, Header{"PK\x01\x02", 46, central_at}}) {
    std::size_t at = 0;
    while ((at = jar.find(h.signature, at)) != std::string::npos &&
           jar.compare(at + h.name_at, entry.size(), entry) != 0)
      ++at;
    EXPECT_NE(at, std::string::npos) << entry;
    if (at == std::string::npos) return jar;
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
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const auto &[profile, description] = *read;
  EXPECT_EQ(profile.spec, 1);
  EXPECT_TRUE(profile.hide_extract);
  EXPECT_EQ(profile.data.at("MC_EXTRA").client, "[net.minecraft:client:1.21.1:extra]");
  EXPECT_EQ(profile.data.at("BINPATCH").client, "/data/client.lzma");
  ASSERT_EQ(profile.processors.size(), 2u);
  EXPECT_EQ(profile.processors[0].sides, std::vector<std::string>{"client"});
  EXPECT_TRUE(profile.processors[1].sides.empty()); // the key may be left out
  ASSERT_EQ(profile.libraries.size(), 2u);
  EXPECT_EQ(profile.libraries[1].downloads.artifact.path, "org/ow2/asm/asm/9.8/asm-9.8.jar");
  EXPECT_EQ(profile.libraries[1].downloads.artifact.size, 7u);
  EXPECT_EQ(description.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(description.arguments.jvm.front(), "-DignoreList=client-extra,${version_name}.jar");
  EXPECT_EQ(description.libraries.size(), 2u);
}

TEST(NeoForgeInstaller, ReadFailures) {
  const std::string profile =
      fx::install_profile_json({fx::installer_library("g:a:1", "g/a/1/a-1.jar")});
  const std::string version = fx::version_json({fx::installer_library("g:b:1", "g/b/1/b-1.jar")});
  struct Case {
    const char *what;
    std::string jar; // written as the installer file
    QueryError::Kind kind;
    std::string text; // the whole display text, or a part of it for JSON reader messages
    bool whole;
  };
  using K = QueryError::Kind;
  std::vector<Case> cases = {
      {"no version.json", fx::installer_jar(profile, ""), K::MissingField,
       "Missing field 'version.json in installer JAR' in manifest data", true},
      {"no documents", fx::installer_jar("", ""), K::MissingField,
       "Missing field 'install_profile.json in installer JAR' in manifest data", true},
      {"broken profile before a missing version.json", fx::installer_jar(profile + "x", ""),
       K::Json, "JSON parsing error: trailing characters", false},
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
      {"profile not UTF-8", fx::installer_jar("{\"spec\":\"\xff\"}", version), K::Conversion,
       "Conversion error: Failed to read install_profile.json: stream did not contain valid UTF-8",
       true},
      {"no serverJarPath",
       fx::installer_jar(replaced(profile, R"(,"serverJarPath":"{LIBRARY_DIR}/server.jar")", ""),
                         version),
       K::Json, "JSON parsing error: missing field `serverJarPath`", false},
      {"no hideExtract",
       fx::installer_jar(replaced(profile, R"("hideExtract":true,)", ""), version), K::Json,
       "missing field `hideExtract`", false},
      {"sides null",
       fx::installer_jar(replaced(profile, R"("sides":["client"])", R"("sides":null)"), version),
       K::Json, "JSON parsing error: invalid type: null", false},
      {"spec 1.5", fx::installer_jar(replaced(profile, R"("spec":1,)", R"("spec":1.5,)"), version),
       K::Json, "JSON parsing error: ", false},
      {"spec past 32 bits",
       fx::installer_jar(replaced(profile, R"("spec":1,)", R"("spec":2147483648,)"), version),
       K::Json, "JSON parsing error: ", false},
      {"jvm argument object",
       fx::installer_jar(profile,
                         replaced(version, R"("-DlibraryDirectory=${library_directory}")", "{}")),
       K::Json, "JSON parsing error: invalid type: map", false},
      {"artifact size -1",
       fx::installer_jar(profile, replaced(version, R"("size":7)", R"("size":-1)")), K::Json,
       "JSON parsing error: ", false},
      {"artifact url null",
       fx::installer_jar(profile, replaced(version, R"("url":"https://maven.test/g/b/1/b-1.jar")",
                                           R"("url":null)")),
       K::Json, "JSON parsing error: invalid type: null", false},
      {"library without downloads",
       fx::installer_jar(
           profile,
           replaced(
               version,
               R"(,"downloads":{"artifact":{"sha1":")" + util::sha1_hex("g/b/1/b-1.jar") +
                   R"(","size":7,"url":"https://maven.test/g/b/1/b-1.jar","path":"g/b/1/b-1.jar"}})",
               "")),
       K::Json, "missing field `downloads`", false},
  };
  testkit::TempDir dir;
  int n = 0;
  for (const auto &c : cases) {
    auto read =
        read_neoforge_installer_metadata(dir.write("case" + std::to_string(n++) + ".jar", c.jar));
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().kind, c.kind) << c.what;
    if (c.whole)
      EXPECT_EQ(read.error().message(), c.text) << c.what;
    else
      EXPECT_NE(read.error().message().find(c.text), std::string::npos)
          << c.what << ": " << read.error().message();
  }
  auto missing = read_neoforge_installer_metadata(dir.path() / "absent.jar");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error().message(),
      "Conversion error: Failed to open installer JAR: No such file or directory (os error 2)");
}

TEST(NeoForgeInstaller, LenientWhereTheFormatAllows) {
  // A negative spec, extra keys anywhere, and MC_EXTRA given twice (the later one counts).
  std::string profile = fx::install_profile_json({});
  profile = replaced(profile, R"("spec":1,)", R"("spec":-1,"extra":{"a":[1,2]},)");
  profile =
      replaced(profile, R"("data":{)", R"("data":{"MC_EXTRA":{"client":"first","server":"s"},)");
  std::string version = replaced(fx::version_json({}), R"("logging":{},)",
                                 R"("logging":{"client":{}},"downloads":{},)");
  testkit::TempDir dir;
  auto read =
      read_neoforge_installer_metadata(dir.write("i.jar", fx::installer_jar(profile, version)));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->first.spec, -1);
  EXPECT_EQ(read->first.data.at("MC_EXTRA").client, "[net.minecraft:client:1.21.1:extra]");
}

// Reading the version manifest and the version document: what reads, what fails, and the
// reader's exact messages.
#include "loaders/vanilla_document_json.h"

#include <gtest/gtest.h>

namespace corvane::loaders {
namespace {

// A minimal version document on one line; `extra` goes in front of its keys.
std::string doc(std::string_view extra = "", std::string_view libraries = "[]") {
  // `extra` must end with a comma, and it shifts every column after the first brace. With the
  // defaults the text is 174 characters long and the value of `libraries` starts at column 172,
  // which the expected columns below build on.
  return "{" + std::string(extra) +
         R"("id":"1.20.1","mainClass":"M","type":"release","releaseTime":"r","time":"t",)"
         R"("assetIndex":{"id":"5","sha1":"s","size":1,"url":"u"},"assets":"5",)"
         R"("downloads":{},"libraries":)" +
         std::string(libraries) + "}";
}

// `extra` starts with a comma here, unlike in `doc`, since it goes behind `downloads`. As first
// element of the list the library starts at column 173 and its `downloads` value at column 201.
std::string library(std::string_view downloads, std::string_view extra = "") {
  return R"({"name":"g:a:1","downloads":)" + std::string(downloads) + std::string(extra) + "}";
}

TEST(VanillaDocumentTest, ReaderFailuresAndTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 and name the last character read. In `{"arguments":{"game":null}` the
  // null fills columns 22 to 25, so 25 is reported; a wrong opening bracket is not consumed, so
  // `{}` for `libraries` at 172 gives 171. A missing field is reported at the object's closing
  // brace, and with several missing the first in the reader's order: the fourth row lacks
  // `assetIndex` too, yet `mainClass` is named.
  const Case cases[] = {
      {doc(R"("arguments":{"game":null},)"),
       "invalid type: null, expected a sequence at line 1 column 25"},
      {doc(R"("complianceLevel":-1,)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"1","type":"release","releaseTime":"r","time":"t","assets":"5"})",
       "missing field `mainClass` at line 1 column 69"},
      {doc("", "{}"), "invalid type: map, expected a sequence at line 1 column 171"},
      {doc(R"("javaVersion":{"component":"c","majorVersion":1.5},)"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 50"},
      {doc(R"("javaVersion":{"component":"c"},)"),
       "missing field `majorVersion` at line 1 column 32"},
      {doc(R"("logging":[],)"),
       "invalid length 0, expected struct Logging with 1 element at line 1 column 13"},
      {doc(R"("downloads":{"client":{"sha1":"s","size":-1,"url":"u"}},)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 44"},
      {doc(R"("downloads":[],)"),
       "invalid length 0, expected struct Downloads with 5 elements at line 1 column 15"},
      {doc() + " []", "trailing characters at line 1 column 176"},
      {doc(R"("mainClass":7,)"),
       "invalid type: integer `7`, expected a string at line 1 column 14"},
      {doc(R"("assetIndex":"5",)"),
       "invalid type: string \"5\", expected struct AssetIndex at line 1 column 17"},
  };
  for (const auto &c : cases) {
    // Where `extra` repeats a key of `doc`, as with `mainClass`, the first value already fails on
    // its type, so the duplicate is never reached.
    auto read = read_vanilla_metadata(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().to_string(), c.message) << c.text;
  }
}

TEST(VanillaDocumentTest, LibraryAndRuleFailures) {
  struct Case {
    std::string lib;
    std::string message;
  };
  // A worked column: `downloads` starts at 201, and the null after `natives-windows` is its
  // characters 35 to 38, so the error is at 200 + 38 = 238. A rule needs an `action`, and 1 does
  // not count as a boolean.
  const Case cases[] = {
      {library(R"({"classifiers":{"natives-windows":null}})"),
       "invalid type: null, expected struct Artifact at line 1 column 238"},
      {library("{}", R"(,"rules":[{"action":"allow","features":{"is_demo_user":1}}])"),
       "invalid type: integer `1`, expected a boolean at line 1 column 258"},
      {library("{}", R"(,"natives":{"windows":null})"),
       "invalid type: null, expected a string at line 1 column 228"},
      {library("{}", R"(,"rules":[{"os":{"name":"windows"}}])"),
       "missing field `action` at line 1 column 237"},
      {library(R"({"artifact":{"path":"p","sha1":"s","size":1.5,"url":"u"}})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 245"},
  };
  for (const auto &c : cases) {
    auto read = read_vanilla_metadata(doc("", "[" + c.lib + "]"));
    ASSERT_FALSE(read.has_value()) << c.lib;
    EXPECT_EQ(read.error().to_string(), c.message) << c.lib;
  }
}

TEST(VanillaDocumentTest, OptionalPartsAbsentNullOrPresent) {
  auto minimal = read_vanilla_metadata(doc());
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_FALSE(minimal->java_version.has_value());
  EXPECT_FALSE(minimal->arguments.has_value());
  EXPECT_FALSE(minimal->minecraft_arguments.has_value());
  EXPECT_FALSE(minimal->logging.has_value());
  EXPECT_FALSE(minimal->downloads.client.has_value());
  EXPECT_EQ(minimal->asset_index.total_size, std::nullopt);

  // A null counts as absent for these optional keys, unlike the null in `arguments.game` above,
  // which is a type error.
  auto nulls = read_vanilla_metadata(
      doc(R"("javaVersion":null,"arguments":null,"logging":null,"complianceLevel":null,)"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error().to_string();
  EXPECT_FALSE(nulls->java_version.has_value());
  EXPECT_FALSE(nulls->arguments.has_value());

  // `game` is left out here and reads as an empty list. The unknown key `x-new` is skipped with
  // its nested values, and both argument forms are kept side by side.
  auto both = read_vanilla_metadata(doc(
      R"("arguments":{"jvm":["-cp"]},"minecraftArguments":"--a b","x-new":{"k":[null,{"z":1.5e3}]},)"));
  ASSERT_TRUE(both.has_value()) << both.error().to_string();
  ASSERT_TRUE(both->arguments.has_value());
  EXPECT_TRUE(both->arguments->game.empty());
  ASSERT_EQ(both->arguments->jvm.size(), 1u);
  EXPECT_EQ(both->arguments->jvm[0], "-cp");
  EXPECT_EQ(both->minecraft_arguments, "--a b");

  auto legacy_lib = read_vanilla_metadata(doc(
      "",
      "[" +
          library(
              R"({"classifiers":{"natives-windows":{"path":"p","sha1":"s","size":0,"url":"u"}}})",
              R"(,"natives":{"windows":"natives-windows"},"rules":[])") +
          "]"));
  ASSERT_TRUE(legacy_lib.has_value()) << legacy_lib.error().to_string();
  const auto &lib = legacy_lib->libraries.at(0);
  EXPECT_FALSE(lib.downloads.artifact.has_value());
  ASSERT_TRUE(lib.downloads.classifiers.has_value());
  EXPECT_EQ(lib.downloads.classifiers->at("natives-windows").size, 0u);
  ASSERT_TRUE(lib.rules.has_value()); // an empty list, not an absent one
  EXPECT_TRUE(lib.rules->empty());

  auto big_java =
      read_vanilla_metadata(doc(R"("javaVersion":{"component":"c","majorVersion":264},)"));
  ASSERT_TRUE(big_java.has_value()); // the build decides what 264 means
  EXPECT_EQ(big_java->java_version->major_version, 264u);
}

TEST(VanillaDocumentTest, ArrayFormEndsAfterTheLastRequiredField) {
  // As an array the document gives its fields by position, and nested structs do the same.
  // `libraries` is the twelfth of 15 fields and the last required one, so the list may stop there
  // and the optional fields after it read as absent.
  const std::string twelve =
      R"(["1.8.9","M","release","r","t",null,["5","s",1,null,"u"],"5",null,null,)"
      R"([null,null,null,null,null],[]])";
  auto read = read_vanilla_metadata(twelve);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->asset_index.url, "u");
  EXPECT_FALSE(read->minecraft_arguments.has_value());
  EXPECT_FALSE(read->arguments.has_value());
  EXPECT_FALSE(read->logging.has_value());

  // The same list without `libraries`. The message counts the 11 elements present against all 15
  // fields, and its column 98 is the closing bracket.
  const std::string eleven =
      R"(["1.8.9","M","release","r","t",null,["5","s",1,null,"u"],"5",null,null,)"
      R"([null,null,null,null,null]])";
  auto short_read = read_vanilla_metadata(eleven);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().to_string(),
            "invalid length 11, expected struct VanillaMetaData with 15 elements at line 1 column "
            "98");
}

TEST(VanillaDocumentTest, ManifestEntries) {
  // An entry's `complianceLevel` is signed, so -1 reads here although the version document refuses
  // it; the unknown `extra` key is skipped.
  const std::string manifest =
      R"({"latest":{"release":"1.20.1","snapshot":"23w31a"},"versions":[)"
      R"({"id":"b1.7.3","type":"old_beta","url":"u","time":"t","releaseTime":"r","sha1":"s",)"
      R"("complianceLevel":-1,"extra":true}]})";
  auto read = read_piston_manifest(manifest);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  ASSERT_EQ(read->versions.size(), 1u);
  EXPECT_EQ(read->versions[0].compliance_level, -1);
  EXPECT_EQ(read->latest.snapshot, "23w31a");

  auto short_latest = read_piston_manifest(R"({"latest":["1.20.1"],"versions":[]})");
  ASSERT_FALSE(short_latest.has_value());
  EXPECT_EQ(short_latest.error().to_string(),
            "invalid length 1, expected struct Latest with 2 elements at line 1 column 20");

  // Unknown keys alone do not fail: the reader skips both and reports the absent `latest` at the
  // closing brace, column 34.
  auto error_page = read_piston_manifest(R"({"error":"Not Found","path":"/mc"})");
  ASSERT_FALSE(error_page.has_value());
  EXPECT_EQ(error_page.error().to_string(), "missing field `latest` at line 1 column 34");
}

} // namespace
} // namespace corvane::loaders

// Reading config.json: the table of texts with their exact errors, the accepted variants, and
// byte-exact golden files of what is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "config/app_config.h"
#include "config/defaults.h"
#include "platform/target.h"
#include "testkit/temp_dir.h"

namespace {

using namespace corvane;

// Lines 1-5 of a valid configuration; line 6 holds one instance, line 7 closes.
const std::string head =
    R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,"dark_mode":true,"animations_enabled":false},)"
    "\n"
    R"("java":{"jvm_path":"j","max_memory_mb":1,"java_args":""},)"
    "\n"
    R"("accounts":[],)"
    "\n"
    R"("selected_account":{"type":"offline"},)"
    "\n"
    R"("instances":[)"
    "\n";
// The four required fields that no case here varies, without braces or commas, so that
// with_instance can put them after whatever fields come first.
const std::string instance_rest =
    R"("name":"n","version":"v","game_version":"g","instance_name":"i")";

// A configuration whose one instance starts with `first` and goes on with the other fields.
std::string with_instance(const std::string &first, bool with_id = true, bool with_modpack = true) {
  std::string line = "{" + first;
  // A case that puts its own `id` or `modpack_id` in `first` passes false for it, since a field
  // given twice would fail as a duplicate before the case's own error.
  if (with_id) line += R"(,"id":1)";
  if (with_modpack) line += R"(,"modpack_id":"m")";
  return head + line + "," + instance_rest + "}\n]}";
}

// The valid configuration with `from` replaced by `to`.
std::string edited(const std::string &from, const std::string &to) {
  // The base text gets its `id` through `first`, hence the false, and its `modpack_id` from the
  // default.
  std::string text = with_instance(R"("id":1)", false);
  // Only the first occurrence is replaced, so `from` has to be long enough to hit the intended
  // place.
  auto pos = text.find(from);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. When
  // nothing is found, the replace below throws std::out_of_range for the npos position.
  EXPECT_NE(pos, std::string::npos) << from;
  // A replacement of another length moves the later columns of its own line only; the line numbers
  // stay unless `to` brings in or drops a newline.
  return text.replace(pos, from.size(), to);
}

// One text that must be refused, with the whole expected error: the message and its position as a
// single string.
struct Case {
  std::string name;
  std::string text;
  std::string error;
};
// googletest finds this overload by argument type and shows the case by its name; without it the
// parameter would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Both tables below, Records and Syntax, feed this one fixture, so a new case needs only a row and
// no test of its own.
class ConfigErrorTest : public testing::TestWithParam<Case> {};

// The comparison covers the full string, so a change of wording, line or column fails the case.
// The ASSERT comes first because there is no error to look at when the text was read.
TEST_P(ConfigErrorTest, FailsWithExactMessageAndPosition) {
  auto r = config::read_app_config(GetParam().text);
  ASSERT_FALSE(r) << "read without error";
  EXPECT_EQ(r.error().to_string(), GetParam().error);
}

// The names are part of the message, in this order: an added or reordered install state changes
// the expected text.
const std::string install_state_names =
    "expected one of `not_installed`, `installing`, `installed`, `update_available`, `error`";
// The error for an id that is neither a string nor a fitting whole number: 42 and -7 are taken,
// while 4.0, true, null and 18446744073709551616 (2^64, one more than 64 unsigned bits hold) end
// here.
const std::string string_id_mismatch =
    "data did not match any variant of untagged enum StringIdValue";

// Positions follow a few patterns. A wrong scalar is reported at its last character: `"id":"3"`
// ends in column 9. A container of the wrong kind is reported just before it opens: for
// `"accounts":{}` that is column 11, the colon. A missing field is reported at the closing brace
// of its object, and of two missing fields only one is named: the first text lacks `launcher` and
// `java`, and column 68 is its last brace.
INSTANTIATE_TEST_SUITE_P(
    Records, ConfigErrorTest,
    testing::Values(
        Case{"launcher_and_java_missing",
             R"({"accounts":[],"instances":[],"selected_account":{"type":"offline"}})",
             "missing field `launcher` at line 1 column 68"},
        Case{"skin_null", edited(R"({"launcher":{)", R"({"launcher":{"skin":null,)"),
             "invalid type: null, expected a string at line 1 column 24"},
        Case{"paths_incomplete",
             edited(
                 R"({"launcher")",
                 R"({"paths":{"root_dir":"a","modpacks_dir":"b","user_data_dir":"c"},"launcher")"),
             "missing field `config_file` at line 1 column 64"},
        Case{"modpack_id_fraction", with_instance(R"("modpack_id":4.0)", true, false),
             string_id_mismatch + " at line 6 column 17"},
        Case{"modpack_id_true", with_instance(R"("modpack_id":true)", true, false),
             string_id_mismatch + " at line 6 column 18"},
        Case{"modpack_id_null", with_instance(R"("modpack_id":null)", true, false),
             string_id_mismatch + " at line 6 column 18"},
        Case{"modpack_id_too_big",
             with_instance(R"("modpack_id":18446744073709551616)", true, false),
             string_id_mismatch + " at line 6 column 34"},
        Case{"modpack_id_object", with_instance(R"("modpack_id":{"a":[1]})", true, false),
             string_id_mismatch + " at line 6 column 23"},
        // The value is read whole and strictly before its alternatives are tried.
        Case{"modpack_id_huge_number_inside", with_instance(R"("modpack_id":[1e999])", true, false),
             "number out of range at line 6 column 20"},
        // The mismatch is placed once the instance reads on: on its closing brace when that comes
        // next, and in the array form after the comma and the blanks that follow the value.
        Case{"modpack_id_last",
             head + R"({"id":1,"name":"n","version":"v","game_version":"g","instance_name":"i",)" +
                 "\"modpack_id\":true\n  }\n]}",
             string_id_mismatch + " at line 7 column 3"},
        Case{"modpack_id_array_form", head + R"([1,"n","v","g","i",4.0,  "installed"])" + "\n]}",
             string_id_mismatch + " at line 6 column 25"},
        Case{"instance_id_string", with_instance(R"("id":"3")", false),
             "invalid type: string \"3\", expected u32 at line 6 column 9"},
        Case{"instance_id_too_big", with_instance(R"("id":4294967296)", false),
             "invalid value: integer `4294967296`, expected u32 at line 6 column 16"},
        Case{"install_progress_256", with_instance(R"("install_progress":256)"),
             "invalid value: integer `256`, expected u8 at line 6 column 23"},
        Case{"install_progress_negative", with_instance(R"("install_progress":-1)"),
             "invalid value: integer `-1`, expected u8 at line 6 column 22"},
        Case{"install_state_capital", with_instance(R"("install_state":"Installed")"),
             "unknown variant `Installed`, " + install_state_names + " at line 6 column 28"},
        Case{"install_state_number", with_instance(R"("install_state":2)"),
             "expected value at line 6 column 18"},
        Case{"instance_missing_version",
             head +
                 R"({"id":1,"name":"n","game_version":"g","instance_name":"i","modpack_id":"m"})" +
                 "\n]}",
             "missing field `version` at line 6 column 75"},
        Case{
            "selected_account_array_too_short",
            edited(R"("selected_account":{"type":"offline"})", R"("selected_account":["offline"])"),
            "invalid length 1, expected struct SelectedAccount with 2 elements at line 4 column "
            "30"},
        Case{"selected_account_array_too_long",
             edited(R"("selected_account":{"type":"offline"})",
                    R"("selected_account":["a","offline","x"])"),
             "trailing characters at line 4 column 35"},
        Case{"account_type_unknown_in_selection",
             edited(R"({"type":"offline"})", R"({"type":"guest"})"),
             "unknown variant `guest`, expected one of `official`, `offline`, `thirdparty` at line "
             "4 "
             "column 34"},
        Case{"account_array_without_avatar",
             edited(R"("accounts":[])", R"("accounts":[["i","u"]])"),
             "invalid length 2, expected struct Account with 6 elements at line 3 column 21"},
        Case{"duplicate_instances", edited("\n]}", "\n],\"instances\":[]}"),
             "duplicate field `instances` at line 7 column 13"},
        Case{"duplicate_instances_spaced", edited("\n]}", "\n],\"instances\"  :[]}"),
             "duplicate field `instances` at line 7 column 15"},
        Case{"byte_order_mark", "\xEF\xBB\xBF" + with_instance(R"("id":1)", false),
             "expected value at line 1 column 1"},
        Case{"second_root_value", with_instance(R"("id":1)", false) + "\n{}",
             "trailing characters at line 8 column 1"},
        Case{"empty_root_array", "[]",
             "invalid length 1, expected struct AppConfig with 9 elements at line 1 column 2"},
        Case{"max_memory_fraction", edited(R"("max_memory_mb":1)", R"("max_memory_mb":1.5)"),
             "invalid type: floating point `1.5`, expected u32 at line 2 column 42"},
        Case{"accounts_object", edited(R"("accounts":[])", R"("accounts":{})"),
             "invalid type: map, expected a sequence at line 3 column 11"},
        Case{"java_string",
             edited(R"("java":{"jvm_path":"j","max_memory_mb":1,"java_args":""})",
                    R"("java":"java")"),
             "invalid type: string \"java\", expected struct JavaConfig at line 2 column 13"}));

// Every syntax message that a configuration text can reach.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ConfigErrorTest,
    testing::Values(
        Case{"eof_list", R"({"accounts":[)", "EOF while parsing a list at line 1 column 13"},
        Case{"eof_object", R"({"accounts":[])", "EOF while parsing an object at line 1 column 14"},
        Case{"eof_string", R"({"launcher":{"skin":"de)",
             "EOF while parsing a string at line 1 column 23"},
        Case{"eof_value", R"({"accounts":)", "EOF while parsing a value at line 1 column 12"},
        Case{"empty_file", "", "EOF while parsing a value at line 1 column 0"},
        Case{"colon", R"({"accounts" []})", "expected `:` at line 1 column 13"},
        Case{"list_comma", R"({"launcher":{"test_codes":[{} {}]}})",
             "expected `,` or `]` at line 1 column 31"},
        Case{"object_comma", R"({"accounts":[] "instances":[]})",
             "expected `,` or `}` at line 1 column 16"},
        Case{"ident", R"({"selected_instance_id":nul})", "expected ident at line 1 column 28"},
        Case{"value", R"({"accounts":]})", "expected value at line 1 column 13"},
        Case{"escape", R"({"launcher":{"skin":"\q"}})", "invalid escape at line 1 column 23"},
        Case{"number", R"({"selected_instance_id":-x})", "invalid number at line 1 column 26"},
        Case{"out_of_range", R"({"selected_instance_id":1e999})",
             "number out of range at line 1 column 29"},
        Case{"code_point", "{\"launcher\":{\"skin\":\"\xFF\"}}",
             "invalid unicode code point at line 1 column 22"},
        Case{
            "control", "{\"launcher\":{\"skin\":\"a\t\"}}",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
        Case{"key", R"({"accounts":[],5:1})", "key must be a string at line 1 column 16"},
        Case{"lone_surrogate", R"({"launcher":{"skin":"\uDC00"}})",
             "lone leading surrogate in hex escape at line 1 column 27"},
        Case{"trailing_comma", R"({"accounts":[],})", "trailing comma at line 1 column 16"},
        Case{"hex_end", R"({"launcher":{"skin":"\uD800"}})",
             "unexpected end of hex escape at line 1 column 28"},
        // A skipped value may nest without limit: only its end is missing here.
        Case{"deep_unknown", R"({"x":)" + std::string(200, '['),
             "EOF while parsing a list at line 1 column 205"}));

// The base text leaves out the paths, the modpacks, both selections and the install fields, so
// each value checked here comes from a default and not from the text.
TEST(AppConfigTest, MinimalFileTakesTheDefaultsOfAbsentFields) {
  auto r = config::read_app_config(with_instance(R"("id":1)", false));
  ASSERT_TRUE(r) << r.error().to_string();
  // The default paths are asked for at run time and compared, not written out, as they can differ
  // between machines.
  auto paths = config::default_launcher_paths();
  EXPECT_EQ(r->paths.config_file, paths.config_file);
  EXPECT_EQ(r->launcher.skin, "");
  EXPECT_EQ(r->launcher.modpack_update_strategy, "balanced");
  EXPECT_TRUE(r->modpacks.empty());
  // The two absent selections differ: the instance id stays unset, while the modpack id becomes an
  // empty string.
  EXPECT_FALSE(r->selected_instance_id);
  EXPECT_EQ(r->selected_modpack_id, "");
  // An ASSERT, as the next lines index the first instance and must not run on an empty list.
  ASSERT_EQ(r->instances.size(), 1u);
  EXPECT_EQ(r->instances[0].install_state, config::InstallState::not_installed);
  EXPECT_FALSE(r->instances[0].install_progress);
}

// The counterpart of the error table: unusual but valid spellings, each with a check of what it is
// read as. Names match by exact case, so `Accounts` is an unknown field, and unknown fields are
// skipped whatever they hold.
TEST(AppConfigTest, AcceptedVariants) {
  struct Variant {
    std::string text;
    // The checks are generic lambdas; storing them as std::function gives them one common type, so
    // they fit in one array.
    std::function<void(const config::AppConfig &)> check;
  };
  // A numeric modpack id is kept as its decimal text: 42 becomes "42" and -7 becomes "-7".
  const Variant variants[] = {
      {with_instance(R"("modpack_id":42)", true, false),
       [](const auto &c) { EXPECT_EQ(c.instances[0].modpack_id, "42"); }},
      {with_instance(R"("modpack_id":-7)", true, false),
       [](const auto &c) { EXPECT_EQ(c.instances[0].modpack_id, "-7"); }},
      {with_instance(R"("install_state":{"installed":null})"),
       [](const auto &c) {
         // A state may also be written as an object with the state's name as its one key and null
         // as the value.
         EXPECT_EQ(c.instances[0].install_state, config::InstallState::installed);
       }},
      {with_instance(R"("install_progress":null,"partial_failure":{"failure_count":2})"),
       [](const auto &c) {
         // An explicit null reads the same as a field left out.
         EXPECT_FALSE(c.instances[0].install_progress);
         EXPECT_EQ(c.instances[0].partial_failure->failure_count, 2u);
         EXPECT_FALSE(c.instances[0].partial_failure->updated_at);
       }},
      {edited(R"("selected_account":{"type":"offline"})",
              R"("selected_account":["abc","offline"])"),
       [](const auto &c) {
         // In the array form the fields are filled by position: the id first, then the type.
         EXPECT_EQ(c.selected_account.id, "abc");
         EXPECT_EQ(c.selected_account.type, config::AccountType::offline);
       }},
      {edited(
           R"("accounts":[])",
           R"("accounts":[{"id":"a","username":"u","account_type":"guest"},["b","v",null,"offline"]])"),
       [](const auto &c) {
         // This ASSERT leaves only the lambda, so the loop still goes on to the remaining
         // variants.
         ASSERT_EQ(c.accounts.size(), 2u);
         // An account keeps its type as free text, so `guest` is accepted here, while the type in
         // `selected_account` is an enum and refuses the same word.
         EXPECT_EQ(c.accounts[0].account_type, "guest");
         EXPECT_FALSE(c.accounts[0].avatar);
         // The array form may stop early, but not before the avatar: the four values here are
         // enough with null in third place, while the two in `account_array_without_avatar` fail.
         EXPECT_FALSE(c.accounts[1].avatar);
         EXPECT_FALSE(c.accounts[1].access_token);
       }},
      {edited(R"("accounts":[])",
              R"("accounts":[],"selected_modpack_id":null,"modpacks":[[7,"p",""]])"),
       [](const auto &c) {
         // Null for this field gives an empty string, the same as when it is absent.
         EXPECT_EQ(c.selected_modpack_id, "");
         // The modpack's own id also takes a number and keeps it as text; at() throws if the list
         // was read as empty.
         EXPECT_EQ(c.modpacks.at(0).id, "7");
       }},
      {edited(R"("accounts":[])", R"("accounts":[],"Accounts":5,"extra":{"deep":[[{}]]})"),
       [](const auto &c) { EXPECT_TRUE(c.accounts.empty()); }},
  };
  for (const auto &v : variants) {
    auto r = config::read_app_config(v.text);
    // The text is added to the message because the variants have no names to tell them apart.
    ASSERT_TRUE(r) << r.error().to_string() << "\n" << v.text;
    v.check(*r);
  }
}

// The golden files hold the exact bytes that are written.
std::string golden(const std::string &name) {
  // The path starts from the source directory given by the build, so the tests find the files from
  // any working directory.
  return testkit::read_text(std::string(CORVANE_SOURCE_DIR) + "/tests/config/data/" + name);
}

TEST(AppConfigTest, DefaultConfigurationAsWritten) {
  auto paths = config::launcher_paths_in("/opt/corvane");
  auto c = config::default_app_config();
  // Fixed paths replace the machine's own, or the written bytes would differ from one machine to
  // the next.
  c.paths = paths;
  // The golden file is the Windows build's; elsewhere no Java path is configured by default.
  std::string expected = golden("default_config.json");
  if (platform::host_target().os_name != "windows") {
    // The search text includes the key and the space after the colon, so it must match the pretty
    // printer's layout exactly.
    const std::string windows_path = R"("jvm_path": "C:/Program Files/Java/jdk-17/bin/javaw.exe")";
    auto at = expected.find(windows_path);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, windows_path.size(), R"("jvm_path": "")");
  } else {
    // There the folders are joined with a backslash, which JSON writes escaped.
    for (std::string name : {".modpacks", "user-data", "config.json"}) {
      // The quotes on both sides tie the match to a whole JSON value, not to part of a longer
      // path.
      const std::string joined = "\"/opt/corvane/" + name + "\"";
      auto at = expected.find(joined);
      ASSERT_NE(at, std::string::npos) << name;
      expected.replace(at, joined.size(), "\"/opt/corvane\\\\" + name + "\"");
    }
  }
  EXPECT_EQ(config::app_config_to_pretty_json(c), expected);
}

// The input and output files are separate because reading normalises: the first write may differ
// from what was read, but from then on the bytes must stay the same.
TEST(AppConfigTest, FullConfigurationReadAndWrittenBack) {
  auto r = config::read_app_config(golden("full_config_in.json"));
  ASSERT_TRUE(r) << r.error().to_string();
  const std::string written = config::app_config_to_pretty_json(*r);
  EXPECT_EQ(written, golden("full_config_out.json"));
  // What is written reads back to the same bytes.
  auto again = config::read_app_config(written);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(config::app_config_to_pretty_json(*again), written);
}

} // namespace

namespace {

// Thousands of damaged copies of a real configuration (bytes changed, dropped, cut off): each
// reads or fails with one error whose position lies inside the text.
TEST(AppConfigTest, DamagedTextsFailCleanly) {
  const std::string original = golden("full_config_in.json");
  // Structural characters, starts of numbers and escapes, control characters and bytes that are
  // not valid UTF-8 on their own. The elements are single chars, so sizeof gives their count, 20.
  const char replacements[] = {'{', '}', '[',  ']',  '"',    '\\',   ',',    ':', '0', '-',
                               'e', 'n', '\t', '\n', '\x00', '\x80', '\xFF', 'u', 'D', '.'};
  // The fixed seed makes every run damage the text in the same way, so a failure can be repeated.
  // The multiplication below relies on unsigned overflow wrapping around.
  std::uint64_t state = 7;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after a few steps (the lowest just alternates), so
    // only the top 31 bits are used; the small remainders taken below would otherwise follow a
    // pattern.
    return static_cast<std::size_t>(state >> 33);
  };
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = original;
    // One to three edits, each applied to the result of the one before.
    for (int edits = 1 + static_cast<int>(next() % 3); edits > 0; --edits) {
      std::size_t at = next() % text.size();
      switch (next() % 3) {
      case 0:
        text[at] = replacements[next() % sizeof replacements];
        break;
      case 1:
        // Drops one to four bytes; erase stops at the end of the text when fewer are left.
        text.erase(at, 1 + next() % 4);
        break;
      default:
        // Cuts off everything from `at` on, which leaves nothing when `at` is 0.
        text.resize(at);
        break;
      }
      // The next edit takes a remainder by the text's size, which must not be zero, so an emptied
      // text becomes a lone brace.
      if (text.empty()) text = "{";
    }
    auto r = config::read_app_config(text);
    // Some damage leaves a valid configuration, such as a letter changed inside a string; those
    // copies are neither checked nor counted.
    if (r) continue;
    ++failures;
    // One more than the newlines: a text that ends in a newline has an empty last line, where an
    // error at the end of input may lie.
    std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    ASSERT_GE(r.error().line, 1u) << text;
    ASSERT_LE(r.error().line, lines) << text;
    // The column lies within its line: at most the line's length (the end of input).
    std::size_t line_start = 0;
    // Steps over one newline for each line before the reported one. The check of the line against
    // `lines` has to come first: it ensures that each find succeeds, as npos + 1 would wrap to 0.
    for (std::size_t l = 1; l < r.error().line; ++l)
      line_start = text.find('\n', line_start) + 1;
    ASSERT_LE(r.error().column, text.find('\n', line_start) == std::string::npos
                                    ? text.size() - line_start
                                    : text.find('\n', line_start) - line_start + 1)
        << text;
    ASSERT_FALSE(r.error().message.empty());
  }
  // Guards the test itself: if most copies still read well, the position checks above would hardly
  // run. More than two thirds of the 3000 must fail.
  EXPECT_GT(failures, 2000);
}

} // namespace

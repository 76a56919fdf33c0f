// Placeholder substitution of launch arguments.
#include <gtest/gtest.h>

#include "install/arguments.h"

using namespace corvane;

// Runs a table of templates through one substitution call and compares each result with the entry
// at the same index, so the call must keep both the number and the order of the arguments.
TEST(SubstituteArgumentPlaceholders, ReplacesKnownKeysAndKeepsEverythingElse) {
  // The last two entries exist for edge cases: a key that itself contains "${", and a value that
  // looks like a placeholder and must come out unexpanded, since inserted text is not scanned
  // again.
  const install::LaunchVariables variables = {
      {"auth_player_name", "Steve"},
      {"version_name", "1.20.1"},
      {"natives_directory", "/g/natives"},
      {"classpath", "a.jar:b.jar"},
      {"a", "A"},
      {"b", "B"},
      {"a${b", "odd"},
      {"loop", "${version_name}"},
  };
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"--username", "--username"},
      {"", ""},
      {"${auth_player_name}", "Steve"},
      {"-Djava.library.path=${natives_directory}", "-Djava.library.path=/g/natives"},
      {"${classpath}:${version_name}", "a.jar:b.jar:1.20.1"},
      {"${no_such_key}", "${no_such_key}"},
      {"x${}y", "x${}y"},
      {"${version_name", "${version_name"},
      {"${a}-${b", "A-${b"},
      {"$${a}", "$A"},
      {"${a}}", "A}"},
      {"${Version_Name}", "${Version_Name}"},
      {"${loop}", "${version_name}"},
      {"${a${b}}", "odd}"},     // the key runs to the first "}"
      {"${x${b}}", "${x${b}}"}, // "${b}" is inside the earlier placeholder, not substituted
      {"${a}${b}${a}", "ABA"},
  };
  std::vector<std::string> in;
  for (const auto &c : cases)
    in.push_back(c.in);
  const auto out = install::substitute_argument_placeholders(in, variables);
  // Stops the test on a count mismatch, because the loop below uses positions in out to index
  // cases and in.
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
  EXPECT_TRUE(install::substitute_argument_placeholders({}, variables).empty());
}

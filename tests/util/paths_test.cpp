// Confined joins: paths built from outside data stay inside their base.
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "util/paths.h"

using namespace corvane;
namespace fs = std::filesystem;

TEST(ConfinedJoin, AcceptsOnlyRelativeSafeComponents) {
  struct Case {
    const char *relative;
    const char *joined;
  };
  const Case cases[] = {
      {"a/b.jar", "base/a/b.jar"}, {"a\\b\\c", "base/a/b/c"}, {"..", nullptr},
      {"a/../../x", nullptr},      {"/etc/passwd", nullptr},  {"C:/x", nullptr},
      {"a//b", nullptr},           {"./a", nullptr},          {"", nullptr},
      {"a/b?", nullptr},           {"trailing./x", nullptr},
  };
  for (const auto &c : cases) {
    auto r = util::confined_join("base", c.relative);
    if (c.joined) {
      ASSERT_TRUE(r.has_value()) << c.relative;
      EXPECT_EQ(r->generic_string(), c.joined);
    } else {
      EXPECT_FALSE(r.has_value()) << c.relative;
    }
  }
  // A name is UTF-8 text (a mod's file name in Chinese): each piece becomes the path it names on
  // this system, joined with the system's own separator.
  auto joined = util::confined_join("base", "模组/中文 模组.jar");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->native(),
            (fs::path("base") / platform::path_from_utf8("模组") / platform::path_from_utf8("中文 模组.jar"))
                .native());
  EXPECT_EQ(platform::path_to_utf8(joined->filename()), "中文 模组.jar");
}

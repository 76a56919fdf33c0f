// Where text and paths meet: the path that UTF-8 text names and the UTF-8 text of a path.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace corvane::platform;
namespace fs = std::filesystem;

// POSIX paths keep their bytes whatever they are.
TEST(TextAndPaths, PosixPathsKeepTheirBytes) {
  const std::string names[] = {"测试/实例 1", "plain", std::string("bad\xff\xfe", 5), ""};
  for (const auto &name : names) {
    const fs::path path = path_from_utf8(name);
    EXPECT_EQ(path.native().size(), name.size()) << name;
    EXPECT_EQ(path_to_utf8(path), name);
  }
  EXPECT_EQ(path_to_utf8(path_from_utf8("游戏") / "版本"), "游戏/版本");
}

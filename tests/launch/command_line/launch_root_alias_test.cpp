// The launch-root alias's name (the base text and its hash) and the walk over a command line's
// launch-root arguments. The aliases themselves, made as instances resolve, are tested with the
// instance resolution (local_launch_config_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "launch/command_line/launch_root_alias.h"

using namespace corvane;
using namespace corvane::launch;

TEST(AliasName, BaseTextAndHash) {
  struct Case {
    const char *document;
    const char *instance;
    const char *name;
  };
  const Case cases[] = {
      {R"({"id":"1.20.1-forge-47.2.0"})", "Main", "1.20.1-forge-47.2.0-9077e862"},
      {R"({"id":"测试版本"})", "Inst", "instance-6b14b3a1"},
      {R"({"id":"  hello world  "})", "测试", "hello-world-a769d3e0"},
      {R"({"id":"   "})", "Alias", "Alias-8625754e"}, // blank id: the instance name
      {R"({"id":5})", "Alias", "Alias-8625754e"},
      {R"({})", "", "instance-95dcba8e"},
  };
  for (const auto &c : cases) {
    auto doc = json::Value::parse(c.document);
    // Where the base is the instance name, it is hashed as that name.
    EXPECT_EQ(alias_name(doc, c.instance), c.name) << c.document;
  }
}

TEST(NextLaunchRootArgument, GivesOnlyStaleRootArguments) {
  std::vector<std::string> args = {"--gameDir", "C:/x/.launch-root/y", "-cp", "a.launch-rootb"};
  ArgumentWalk walk{args};
  EXPECT_EQ(next_launch_root_argument(walk), "C:/x/.launch-root/y");
  EXPECT_EQ(next_launch_root_argument(walk), "a.launch-rootb");
  EXPECT_EQ(next_launch_root_argument(walk), std::nullopt);
}

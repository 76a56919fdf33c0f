// launch before the launch job, through the real binary: the answers for a missing, bad or unknown
// instance id.
#include <gtest/gtest.h>

#include "testkit/launcher_folder.h"

using corvane::testkit::LauncherFolder;

// Runs the real binary once per case against one shared folder whose config knows only instance 3,
// so no case names an instance that exists. Each run must exit 1, end standard error with the
// exact message, and never print the line that announces a start.
TEST(LaunchCommand, AnswersBeforeTheLaunch) {
  LauncherFolder launcher;
  launcher.write("launcher/config.json",
                 R"({"instances":[{"id":3,"name":"P","version":"1","game_version":"1.20.1",)"
                 R"("instance_name":"Three","modpack_id":"m"}]})");
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. "+009" is read as a number, so its
  // answer names 9, while a rejected id is quoted as typed.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"launch"}, "错误: 缺少 --instance-id 参数\n"},
      {{"launch", "--instance-id"}, "错误: 缺少 --instance-id 参数\n"},
      {{"launch", "--instance-id", "-1"}, "错误: 实例 ID 无效: -1\n"},
      {{"launch", "--instance-id", "4294967296"}, "错误: 实例 ID 无效: 4294967296\n"},
      {{"launch", "--instance-id", "9"}, "错误: 实例不存在: 9\n"},
      {{"launch", "--instance-id", "+009", "--json"},
       "{\"error\":\"实例不存在: 9\",\"success\":false}\n"},
      {{"launch", "--instance-id", "--json"},
       "{\"error\":\"实例 ID 无效: --json\",\"success\":false}\n"},
  };
  for (const auto &c : cases) {
    auto r = launcher.run(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(r.out.find("正在启动实例"), std::string::npos) << r.out;
  }
}

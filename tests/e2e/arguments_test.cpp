// The argument rules, through the real binary in a temporary launcher folder.
#include <gtest/gtest.h>

#include "testkit/launcher_folder.h"

using corvane::testkit::LauncherFolder;

namespace {

const std::string kTextHelp =
    "Corvane CLI\n\n用法:\n"
    "  corvane-cli list-instances [--json]\n"
    "  corvane-cli list-accounts [--json]\n"
    "  corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]\n"
    "  corvane-cli status [--json]\n"
    "  corvane-cli stop --instance-id <ID> [--json]\n"
    "  corvane-cli --help\n\n"
    "说明: CLI 会复用启动器配置、账号和实例目录启动 Minecraft。status/stop 仅管理由 CLI "
    "启动的实例。配置读取自本程序所在目录中的 config.json。\n";
const std::string kJsonHelp =
    R"({"name":"corvane-cli","commands":["list-instances","list-accounts","launch","status","stop"],"usage":"corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]"})"
    "\n";

struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// Runs each case through the real binary and compares the exit code and both outputs.
template <std::size_t N> void expect_answers(const Case (&cases)[N]) {
  LauncherFolder launcher;
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.args)
      shown += "[" + a + "]";
    auto result = launcher.run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << shown;
    EXPECT_EQ(result.out, c.out) << shown;
    if (c.out.starts_with("没有") || c.out.starts_with("{\"accounts")) {
      // These ran a command, which loads the configuration and reports that on stderr.
      EXPECT_TRUE(result.err.find("加载配置成功") != std::string::npos) << shown;
      EXPECT_EQ(result.err.find("错误"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(result.err, c.err) << shown;
    }
  }
}

} // namespace

TEST(ArgumentRules, AnswersAndExitCodes) {
  const Case cases[] = {
      {{}, 0, kTextHelp, ""},
      {{"-h"}, 0, kTextHelp, ""},
      {{"frobnicate", "--help", "--instance-id"}, 0, kTextHelp, ""},
      {{"launch", "--json", "-h"}, 0, kJsonHelp, ""},
      {{"--help", "list-instances", "--json"}, 0, kJsonHelp, ""},
      {{"--json"}, 1, "", "{\"error\":\"缺少命令。使用 --help 查看用法\",\"success\":false}\n"},
      {{"-x", "--verbose"}, 1, "", "错误: 缺少命令。使用 --help 查看用法\n"},
      {{"frobnicate"}, 1, "", "错误: 未知命令: frobnicate。使用 --help 查看用法\n"},
      {{"List-Instances", "--json"},
       1,
       "",
       "{\"error\":\"未知命令: List-Instances。使用 --help 查看用法\",\"success\":false}\n"},
      // An option's value that does not begin with "-" is the first command word.
      {{"--instance-id", "3", "launch"}, 1, "", "错误: 未知命令: 3。使用 --help 查看用法\n"},
      {{"--log-file", "game.log", "list-accounts"},
       1,
       "",
       "错误: 未知命令: game.log。使用 --help 查看用法\n"},
      {{"", "list-instances"}, 1, "", "错误: 未知命令: 。使用 --help 查看用法\n"},
      // A value that begins with "-" is skipped when the command word is sought.
      {{"--account-id", "-5", "list-accounts"}, 0, "没有可用账号\n", ""},
      {{"-v", "list-accounts", "--json", "--unknown"},
       0,
       "{\"accounts\":[],\"success\":true}\n",
       ""},
      // launch checks its instance id before it loads the configuration.
      {{"launch", "--instance-id", "x"}, 1, "", "错误: 实例 ID 无效: x\n"},
      // Text beyond the system's code page reaches the commands whole.
      {{"测试", "list-instances"}, 1, "", "错误: 未知命令: 测试。使用 --help 查看用法\n"},
      {{"--json", "启动 游戏"},
       1,
       "",
       "{\"error\":\"未知命令: 启动 游戏。使用 --help 查看用法\",\"success\":false}\n"},
      {{"launch", "--instance-id", "７"}, 1, "", "错误: 实例 ID 无效: ７\n"},
  };
  expect_answers(cases);
}

// An argument of bytes that are no UTF-8 (a command line of Windows is UTF-16 and has none).
TEST(ArgumentRules, BytesThatAreNoTextAreRefused) {
  const Case cases[] = {
      {{"list-instances", "\xff\xfe"},
       1,
       "",
       "错误: 参数不是有效的 UTF-8 文本: \xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {{"--json", "list-instances", "a\xc3"},
       1,
       "",
       "{\"error\":\"参数不是有效的 UTF-8 文本: a\xEF\xBF\xBD\",\"success\":false}\n"},
  };
  expect_answers(cases);
}

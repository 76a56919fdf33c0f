// The command-line driver: help, the command word and the dispatch to the commands.
#include "cli/driver.h"

#include <string_view>
#include <utility>

#include "cli/answers.h"
#include "cli/arguments.h"
#include "cli/catalogue_commands.h"
#include "cli/launch_command.h"
#include "cli/run_state_commands.h"
#include "platform/console.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/text.h"

namespace corvane::cli {

namespace {

constexpr std::string_view kHelpLines[] = {
    "Corvane CLI",
    "",
    "用法:",
    "  corvane-cli list-instances [--json]",
    "  corvane-cli list-accounts [--json]",
    "  corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]",
    "  corvane-cli status [--json]",
    "  corvane-cli stop --instance-id <ID> [--json]",
    "  corvane-cli --help",
    "",
    "说明: CLI 会复用启动器配置、账号和实例目录启动 Minecraft。status/stop 仅管理由 CLI "
    "启动的实例。配置读取自本程序所在目录中的 config.json。",
};

constexpr std::string_view kJsonHelp =
    R"({"name":"corvane-cli","commands":["list-instances","list-accounts","launch","status","stop"],)"
    R"("usage":"corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]"})";

constexpr std::string_view kOutputFailed = "无法写入标准输出";

// The commands by their exact, case-sensitive word. A word that is not here is unknown.
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"list-instances", run_list_instances},
    {"launch", run_launch_command},
    {"list-accounts", run_list_accounts},
    {"status", run_status},
    {"stop", run_stop},
};

void print_help(bool json) {
  if (json) {
    util::print_answer(kJsonHelp);
  } else {
    for (auto line : kHelpLines)
      util::print_out(line);
  }
}

} // namespace

int run_cli(const std::vector<std::string> &args) {
  Invocation invocation{args, has_flag(args, "--json")};
  // A script reads the answer alone from standard output: the progress and diagnostic lines of a
  // JSON run go to standard error.
  util::set_stdout_for_answer_only(invocation.json);
  auto fail = [&](std::string_view message) {
    print_error_answer(invocation.json, message);
    return 1;
  };
  if (args.empty() || has_flag(args, "--help") || has_flag(args, "-h")) {
    print_help(invocation.json);
    return 0;
  }
  // The commands compare and print texts; an argument that is not UTF-8 is refused up front.
  for (const auto &a : args)
    if (!platform::is_valid_utf8(a))
      return fail("参数不是有效的 UTF-8 文本: " + platform::decode_utf8_lossy(a));
  auto word = command_word(args);
  if (!word) return fail("缺少命令。使用 --help 查看用法");
  for (const auto &[name, command] : kCommands) {
    if (name != *word) continue;
    auto result = command(invocation);
    if (!result) return fail(result.error());
    return 0;
  }
  return fail("未知命令: " + *word + "。使用 --help 查看用法");
}

int run_cli(int argc, char **argv) {
  // A reader of our output that has gone (`launch | head -1`) must not end the launcher half way
  // through a download or while its game runs: the writes fail instead, and the run answers so.
  platform::prepare_standard_streams();
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  int code = run_cli(args);
  // An answer that did not reach its reader is no success, whatever the command did. A failed
  // command has given its error answer already.
  if (util::standard_output_failed()) {
    if (code == 0) print_error_answer(has_flag(args, "--json"), kOutputFailed);
    return 1;
  }
  return code;
}

} // namespace corvane::cli

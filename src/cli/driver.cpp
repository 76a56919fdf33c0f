// The command-line driver.
#include "cli/driver.h"

#include <algorithm>
#include <string_view>

#include "util/console.h"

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
    "启动的实例。请在启动器安装目录中运行此命令。",
};

constexpr std::string_view kJsonHelp =
    R"({"name":"corvane-cli","commands":["list-instances","list-accounts","launch","status","stop"],)"
    R"("usage":"corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]"})";

bool has_arg(const std::vector<std::string>& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

} // namespace

int run_cli(const std::vector<std::string>& args) {
  bool json = has_arg(args, "--json");
  if (args.empty() || has_arg(args, "--help") || has_arg(args, "-h")) {
    if (json) {
      util::print_out(kJsonHelp);
    } else {
      for (auto line : kHelpLines) util::print_out(line);
    }
    return 0;
  }
  util::print_err("错误: 缺少命令。使用 --help 查看用法");
  return 1;
}

int run_cli(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run_cli(args);
}

} // namespace corvane::cli

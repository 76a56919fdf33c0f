// The help, through the real binary.
#include <gtest/gtest.h>

#include "testkit/run.h"

using corvane::testkit::cli_binary;
using corvane::testkit::run_program;

TEST(Help, TextAndJson) {
  // No arguments at all is a request for help, so the exit code is 0.
  auto text = run_program(cli_binary(), {});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_TRUE(
      text.out.starts_with("Corvane CLI\n\n用法:\n  corvane-cli list-instances [--json]\n"));
  EXPECT_TRUE(text.out.ends_with("配置读取自本程序所在目录中的 config.json。\n"));

  // The help flag wins over the command before it: launch runs without its --instance-id and still
  // succeeds.
  auto json = run_program(cli_binary(), {"launch", "--json", "-h"});
  EXPECT_EQ(json.exit_code, 0);
  // Compared byte for byte, so member order and the final newline count.
  EXPECT_EQ(
      json.out,
      R"({"name":"corvane-cli","commands":["list-instances","list-accounts","launch","status","stop"],"usage":"corvane-cli launch --instance-id <ID> [--account-id <ID>] [--log-file <PATH>] [--json]"})"
      "\n");
  EXPECT_EQ(json.err, "");
}

// The demo game (tools/demo-game), which the launch tests and the local mirror run: its echo of the
// start and its environment knobs, checked through the machine's real java.
#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

using namespace corvane;

namespace {

TEST(DemoGame, EchoesArgumentsFolderAndPlayerAndExitsWithTheAskedCode) {
  testkit::TempDir dir;
  platform::ProcessOptions o;
  o.working_dir = dir.path();
  o.env["DEMO_GAME_EXIT_CODE"] = "7";
  o.env["DEMO_GAME_STDERR_BYTES"] = "40";
  // The arguments travel as a list without a shell, so a space, an empty string and embedded
  // quotes must each reach the game as one unchanged argument.
  auto run = platform::run_captured({"java", "-cp", testkit::demo_game_jar().string(),
                                     std::string(testkit::demo_game_main_class), "--username",
                                     "Steve Q", "", "a \"b\""},
                                    o);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_code, 7);
  // The player is the value after --username. The folder is made canonical because the temporary
  // path may run through a link, while the game reports the resolved one.
  EXPECT_EQ(run->out, "demo-game: started\narg[0]=--username\narg[1]=Steve Q\narg[2]=\n"
                      "arg[3]=a \"b\"\njava.class.path=" +
                          platform::path_to_utf8(testkit::demo_game_jar()) +
                          "\nnative: none\ncwd=" +
                          platform::path_to_utf8(std::filesystem::canonical(dir.path())) +
                          "\nplayer=Steve Q\ndemo-game: stopped\n");
  // The pattern arrives on stderr alone; the exact match above shows that none of it leaked into
  // stdout.
  EXPECT_EQ(run->err, testkit::demo_game_pattern(40, true));
}

TEST(DemoGame, WritesRawHexBytesThenTheLastLineAndRunsAsAJar) {
  platform::ProcessOptions o;
  // Not valid UTF-8: ff cannot continue the sequence that e4 b8 begins, so any text conversion on
  // the way would change the bytes.
  o.env["DEMO_GAME_STDOUT_HEX"] = "e4b8ff0a";
  o.env["DEMO_GAME_STDOUT_BYTES"] = "50";
  o.env["DEMO_GAME_CHUNK"] = "7";
  o.env["DEMO_GAME_LAST_LINE"] = "crash report";
  o.env["DEMO_GAME_CRASH"] = "";
  o.env["DEMO_GAME_EXIT_CODE"] = "1";
  auto run = platform::run_captured({"java", "-jar", testkit::demo_game_jar().string()}, o);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_code, 1);
  // Only the end is compared, as the echo of the start comes before it.
  const std::string tail = "\xe4\xb8\xff\n" + testkit::demo_game_pattern(50) + "crash report\n";
  // Without this guard a short output would make the unsigned subtraction wrap and substr throw.
  ASSERT_GE(run->out.size(), tail.size());
  EXPECT_EQ(run->out.substr(run->out.size() - tail.size()), tail);
}

} // namespace

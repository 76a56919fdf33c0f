// The Windows process layer over real child processes: the fake java.exe (the demo game and the
// process helper) started with pipes, quoted arguments, environment changes, working folders,
// process trees ended whole, and the queries about running processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;

namespace {

std::string utf8(const fs::path &p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char *>(u8.data()), u8.size());
}

fs::path path_of(std::string_view utf8_text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t *>(utf8_text.data()),
                                utf8_text.size()));
}

std::string fake_java() { return utf8(fs::path(CORVANE_FAKE_JAVA)); }

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool running(platform::Pid pid) {
  auto found = platform::find_running_process(pid);
  return found && found->has_value();
}

} // namespace

TEST(WindowsProcess, ArgumentsReachTheChildUnchanged) {
  // Each of these is one argument that a naive quoting would split, merge or change.
  const std::vector<std::string> args = {
      "plain", "two words", "quote\"inside", "trailing\\", "trail space\\", "\\\\server\\share",
      "", "中文 名字", "a\\\\\"b", "\t"};
  std::vector<std::string> argv{fake_java(), "corvane.Main"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(argv);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->exit_code, 0);
  auto out = lines(run->out);
  ASSERT_GE(out.size(), args.size() + 1) << run->out;
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(out[i + 1], "arg[" + std::to_string(i) + "]=" + args[i]);
}

TEST(WindowsProcess, OutputBytesExitCodesEnvironmentAndWorkingFolder) {
  testkit::TempDir t;
  const fs::path folder = t.path() / path_of("启动器 folder");
  fs::create_directories(folder);

  // Raw bytes on both streams (a lone \n stays \n), and the exit code.
  auto raw = platform::run_captured({fake_java(), "out:e4b8ad0a", "err:000d0a", "exit:7"});
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->out, "\xe4\xb8\xad\n");
  EXPECT_EQ(raw->err, std::string("\0\r\n", 3));
  EXPECT_EQ(raw->exit_code, 7);

  // A variable set for the child (UTF-8), one removed from it, and its working folder.
  ::SetEnvironmentVariableW(L"DEMO_GAME_EXIT_CODE", L"3");
  platform::ProcessOptions o;
  o.working_dir = folder;
  o.env["DEMO_GAME_LAST_LINE"] = "再见";
  o.env["DEMO_GAME_EXIT_CODE"] = std::nullopt;
  auto game = platform::run_captured({fake_java(), "corvane.Main", "--username", "玩家"}, o);
  ::SetEnvironmentVariableW(L"DEMO_GAME_EXIT_CODE", nullptr);
  ASSERT_TRUE(game) << game.error().message();
  EXPECT_EQ(game->exit_code, 0);
  auto out = lines(game->out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "再见");
  EXPECT_NE(game->out.find("cwd=" + utf8(folder) + "\n"), std::string::npos) << game->out;
  EXPECT_NE(game->out.find("player=玩家\n"), std::string::npos);

  // A missing program and a missing working folder are told apart.
  EXPECT_EQ(platform::start_process({utf8(t.path() / "none.exe")}).error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  o.working_dir = t.path() / "gone";
  EXPECT_FALSE(platform::start_process({fake_java(), "exit:0"}, o));
}

TEST(WindowsProcess, TreeEndsWholeAndQueriesFollowIt) {
  testkit::TempDir t;
  const auto release = t.path() / "release";
  // The helper starts a grandchild that waits for the file, then waits for it itself.
  platform::ProcessOptions quiet;
  quiet.stdin_mode = quiet.stdout_mode = quiet.stderr_mode = platform::Stdio::null;
  auto child = platform::start_process(
      {fake_java(), "grandchild:" + utf8(release), "wait:" + utf8(release)}, quiet);
  ASSERT_TRUE(child) << child.error().message();
  std::vector<platform::Pid> below;
  for (int i = 0; i < 500 && below.empty(); ++i) {
    auto d = platform::process_descendants(child->pid());
    ASSERT_TRUE(d);
    below = *d;
    if (below.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(below.size(), 1u);
  const platform::Pid grandchild = below[0];

  auto info = platform::find_running_process(child->pid());
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->parent, platform::current_pid());
  auto age = std::chrono::system_clock::now() - (*info)->start_time;
  EXPECT_LT(age, 60s);
  EXPECT_GT(age, -5s);
  auto exe = platform::process_executable(child->pid());
  ASSERT_TRUE(exe && *exe);
  EXPECT_TRUE(fs::equivalent(**exe, fs::path(CORVANE_FAKE_JAVA)));

  ASSERT_TRUE(platform::kill_process_tree(child->pid()));
  auto code = child->wait_for(10s);
  ASSERT_TRUE(code && *code);
  EXPECT_EQ(**code, 137);
  for (int i = 0; i < 500 && running(grandchild); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
  EXPECT_FALSE(running(child->pid()));
}

TEST(WindowsProcess, TimeLimitEndsATreeThatHoldsTheOutputOpen) {
  testkit::TempDir t;
  // The child ends at once, but its grandchild keeps both pipes open until the file appears.
  const auto start = std::chrono::steady_clock::now();
  auto run = platform::run_captured({fake_java(), "out:6869", "grandchild:" + utf8(t.path() / "x")},
                                    1500ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::make_error_code(std::errc::timed_out));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(WindowsProcess, KillRefusalsAndProgramLookup) {
  EXPECT_EQ(platform::kill_refusal(0).value(), platform::KillRefusal::system_process);
  EXPECT_EQ(platform::kill_refusal(platform::current_pid()).value(), platform::KillRefusal::self);
  auto self = platform::find_running_process(platform::current_pid());
  ASSERT_TRUE(self && *self);
  if (running((*self)->parent)) {
    EXPECT_EQ(platform::kill_refusal((*self)->parent).value(), platform::KillRefusal::ancestor);
  }
  EXPECT_EQ(platform::kill_process_tree(platform::current_pid()).error(),
            std::make_error_code(std::errc::operation_not_permitted));

  testkit::TempDir t;
  fs::create_directories(t.path() / "bin");
  fs::copy_file(fs::path(CORVANE_FAKE_JAVA), t.path() / "bin" / "tool.exe");
  t.write("here/tool.exe", "not on the path");
  const std::string bin = utf8(t.path() / "bin");
  // Relative and empty entries are never searched; the extension comes from PATHEXT.
  auto found = platform::find_program("tool", "here;;.;" + bin);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(fs::equivalent(*found, t.path() / "bin" / "tool.exe"));
  EXPECT_TRUE(platform::find_program("tool.exe", bin));
  EXPECT_EQ(platform::find_program("tool", "here").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(platform::find_program("bin\\tool.exe", bin).error(),
            std::make_error_code(std::errc::invalid_argument));

  // cmd would read its own meaning into these: a batch file never gets them.
  t.write("run.cmd", "@echo off\r\n");
  for (std::string bad : {"a&b", "100%", "x|y", "say \"hi\""})
    EXPECT_EQ(platform::start_process({utf8(t.path() / "run.cmd"), bad}).error(),
              std::make_error_code(std::errc::invalid_argument))
        << bad;
}

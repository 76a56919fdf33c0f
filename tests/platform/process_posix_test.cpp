// Child processes, program lookup (every program of a name on PATH), process queries, time limits
// (a captured run that ends a hanging child and its descendants, a stop that ends it at once) and
// forced ends of process trees, all with real POSIX programs (shells, sleep, cat).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/process.h"
#include "testkit/game_tree.h"
#include "testkit/process_wait.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::platform;
using corvane::testkit::ends_within;
using corvane::testkit::TempDir;
using namespace std::chrono_literals;

// Runs real programs through the process calls and checks exit codes, captured bytes, errors and
// whether processes are gone. Short runs use run_captured, which starts the child, collects its
// output and waits; tests that must act in between use start_process and handle pipes, waiting and
// killing themselves. An end by signal is reported as 128 plus the signal's number, so SIGKILL
// gives 137. Where a stop must interrupt a call, a second thread requests it or the token is
// stopped beforehand.
TEST(Process, ExitCodesAndCapturedStreams) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"true"}, 0, "", ""},
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, 3, "out", "err"},
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""},
      {{"sh", "-c", "kill -KILL $$"}, 128 + 9, "", ""},
      // No shell between us and the program: every argument arrives as written.
      {{"printf", "%s|", "a b", "$HOME", "*", "", "\"'"}, 0, "a b|$HOME|*||\"'|", ""},
  };
  for (const auto &c : cases) {
    auto run = run_captured(c.argv);
    ASSERT_TRUE(run) << c.argv.back() << ": " << run.error().message();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.argv.back();
    // printf repeats its format for each argument, so five arguments give five bars, and the empty
    // one shows as two bars side by side.
    EXPECT_EQ(run->out, c.out) << c.argv.back();
    EXPECT_EQ(run->err, c.err) << c.argv.back();
  }
}

TEST(Process, WorkingFolderAndEnvironment) {
  TempDir dir;
  ::setenv("CORVANE_TEST_REMOVED", "still here", 1);
  ::setenv("CORVANE_TEST_REPLACED", "old", 1);
  ProcessOptions o;
  o.working_dir = dir.path();
  // An empty optional takes the variable out of the child's environment, which is not the same as
  // an empty value: the shell's ${NAME-unset} prints "unset" just for a variable that does not
  // exist. The parent sets it beforehand, so there is something to remove.
  o.env["CORVANE_TEST_REMOVED"] = std::nullopt;
  o.env["CORVANE_TEST_REPLACED"] = "new";
  // The value has an equals sign of its own; the name ends at the first one, so the child must see
  // "a=b" whole.
  o.env["CORVANE_TEST_ADDED"] = "a=b";
  auto run = run_captured({"sh", "-c",
                           "pwd; echo \"${CORVANE_TEST_REMOVED-unset}\"; "
                           "echo \"$CORVANE_TEST_REPLACED\"; echo \"$CORVANE_TEST_ADDED\"; "
                           "echo \"$HOME\""},
                          o);
  ASSERT_TRUE(run);
  // The child's pwd gives the resolved path, so the expected one is resolved too. HOME, which the
  // options do not mention, must be inherited unchanged.
  EXPECT_EQ(run->out, fs::canonical(dir.path()).string() + "\nunset\nnew\na=b\n" +
                          std::getenv("HOME") + "\n");
  ::unsetenv("CORVANE_TEST_REMOVED");
  ::unsetenv("CORVANE_TEST_REPLACED");
}

TEST(Process, StandardInputPipedOrNull) {
  ProcessOptions piped;
  piped.stdin_mode = Stdio::pipe;
  piped.stdout_mode = Stdio::pipe;
  auto cat = start_process({"cat"}, piped);
  ASSERT_TRUE(cat);
  ASSERT_TRUE(cat->stdin_pipe().write_all("line one\nline two"));
  // cat ends when its input does. With the write end still open, read_to_end would wait forever.
  // Writing everything before reading is fine here because 17 bytes fit into a pipe.
  cat->stdin_pipe().close();
  EXPECT_EQ(cat->stdout_pipe().read_to_end().value_or("?"), "line one\nline two");
  EXPECT_EQ(cat->wait().value_or(-1), 0);

  // A reader that has gone is an error of the write, not a signal that ends the launcher.
  ProcessOptions closed_in;
  closed_in.stdin_mode = Stdio::pipe;
  auto quitter = start_process({"true"}, closed_in);
  ASSERT_TRUE(quitter);
  // Once the child has ended, its read end is closed. Without this wait the write could still land
  // in the pipe's buffer and succeed.
  quitter->wait();
  auto broken = quitter->stdin_pipe().write_all("nobody reads this");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), std::make_error_code(std::errc::broken_pipe));

  // run_captured gives the child /dev/null, so a reader of stdin ends at once.
  auto null_in = run_captured({"cat"});
  ASSERT_TRUE(null_in);
  EXPECT_EQ(null_in->out, "");
  EXPECT_EQ(null_in->exit_code, 0);
}

TEST(Process, StartFailuresAreReported) {
  TempDir dir;
  auto not_executable = dir.write("plain.txt", "just text\n");
  auto garbage = dir.write("garbage", "\x7f\x01\x02\x03 not a program");
  // With execute permission the system gets as far as the content and reports a bad format;
  // without it this row would fail like plain.txt, with permission denied.
  fs::permissions(garbage, fs::perms::owner_all);
  auto a_file = dir.write("file", "x");
  // An empty working_dir keeps the caller's folder. The rows with "true" name a program that can
  // run, so their error comes from the folder alone.
  struct Case {
    std::vector<std::string> argv;
    std::optional<fs::path> working_dir;
    std::errc expected;
  } cases[] = {
      {{"corvane-no-such-program-anywhere"}, std::nullopt, std::errc::no_such_file_or_directory},
      {{(dir.path() / "missing").string()}, std::nullopt, std::errc::no_such_file_or_directory},
      {{"./relative/program"}, std::nullopt, std::errc::invalid_argument},
      {{not_executable.string()}, std::nullopt, std::errc::permission_denied},
      {{garbage.string()}, std::nullopt, std::errc::executable_format_error},
      {{"true"}, dir.path() / "missing", std::errc::no_such_file_or_directory},
      {{"true"}, a_file, std::errc::not_a_directory},
      {{}, std::nullopt, std::errc::invalid_argument},
  };
  for (const auto &c : cases) {
    ProcessOptions o;
    o.working_dir = c.working_dir;
    auto p = start_process(c.argv, o);
    ASSERT_FALSE(p) << (c.argv.empty() ? "(empty)" : c.argv[0]);
    EXPECT_EQ(p.error(), std::make_error_code(c.expected)) << p.error().message();
  }
  // A failed exec leaves no child behind to be reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that the test process has no child at all, running or ended. A child still
  // running would have given 0, and an ended one its pid.
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ProgramSearchNeverLooksInTheCurrentFolder) {
  TempDir dir;
  auto program = dir.write("corvane-probe", "#!/bin/sh\necho probe\n");
  fs::permissions(program, fs::perms::owner_all);
  auto before = fs::current_path();
  // The probe now lies in the current folder, so a search that looked there would find it. The
  // folder belongs to the whole process and is set back at the end; the checks in between are
  // EXPECTs, which do not return early.
  fs::current_path(dir.path());
  // By POSIX custom an empty PATH entry means the current folder, as "." does. Both are passed
  // over here, and so are relative names.
  for (std::string_view path_list : {"", ".", "::.:", "relative:.", "/nonexistent"}) {
    auto found = find_program("corvane-probe", path_list);
    EXPECT_FALSE(found) << "PATH=" << path_list;
  }
  // The empty entry in the middle must be skipped without ending the search, since the match comes
  // after it.
  auto listed = "/nonexistent::" + dir.path().string() + ":/usr/bin";
  EXPECT_EQ(find_program("corvane-probe", listed).value_or(""), program);
  // An absolute path needs no search, so an empty list does not matter.
  EXPECT_EQ(find_program(program.string(), "").value_or(""), program);
  fs::current_path(before);
}

TEST(Process, OnlyTheStandardStreamsReachTheChild) {
  int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the child's own streams and would be open in any case, so the check needs a
  // higher one.
  ASSERT_GE(leaked, 3);
  auto run = run_captured(
      {"sh", "-c",
       "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"});
  ::close(leaked);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "closed\n");
}

TEST(Process, DestroyingAProcessReapsIt) {
  Pid pid = 0;
  {
    auto p = start_process({"sh", "-c", "exit 0"});
    ASSERT_TRUE(p);
    // The pid is copied out because the Process object is gone when waitpid asks for it. ECHILD
    // then shows that its destructor has already collected the child.
    pid = p->pid();
  }
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, PumpOutputStopsOnRequestAndKillEnds) {
  ProcessOptions o;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  // exec puts sleep in the shell's place under the same pid, so kill hits the process that holds
  // the pipes open and leaves no orphan.
  auto p = start_process({"sh", "-c", "echo started; echo warn >&2; exec sleep 300"}, o);
  ASSERT_TRUE(p);
  std::stop_source stop;
  std::string out, err;
  std::jthread stopper([&] {
    // Time for both lines to arrive. After them the child stays silent with its streams open, so
    // the stop is what ends the pumping.
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto pumped = p->pump_output(
      [&](OutputStream s, std::string_view bytes) {
        (s == OutputStream::out ? out : err).append(bytes);
      },
      stop.get_token());
  ASSERT_FALSE(pumped);
  EXPECT_EQ(pumped.error(), std::make_error_code(std::errc::operation_canceled));
  EXPECT_EQ(out, "started\n");
  EXPECT_EQ(err, "warn\n");
  // An empty optional means still running: the stop ended the pumping and left the child alone.
  EXPECT_EQ(p->try_wait().value(), std::nullopt);
  ASSERT_TRUE(p->kill());
  EXPECT_EQ(p->wait().value_or(-1), 128 + 9);
  EXPECT_TRUE(p->kill()); // once reaped, kill touches nothing
}

// The program a running process executes: ours, a child's (also once its file is deleted), and
// none for a pid that is not running.
TEST(Process, ProgramOfARunningProcess) {
  auto own = process_executable(static_cast<Pid>(::getpid()));
  ASSERT_TRUE(own && *own);
  EXPECT_EQ(**own, executable_path().value());

  TempDir dir;
  const fs::path copy = dir.path() / "copied cat";
  fs::copy_file(find_program("cat").value(), copy);
  ProcessOptions piped;
  // With a pipe that nobody writes to, cat stays alive until the pipe is closed, long enough to be
  // asked before and after its file is removed.
  piped.stdin_mode = Stdio::pipe;
  auto child = start_process({copy.string()}, piped);
  ASSERT_TRUE(child) << child.error().message();
  auto program = process_executable(child->pid());
  ASSERT_TRUE(program && *program);
  EXPECT_EQ(**program, fs::canonical(copy));
  fs::remove(copy);
  program = process_executable(child->pid());
  ASSERT_TRUE(program && *program);
  // Linux adds " (deleted)" to the program link of such a process, and the result must come
  // without it. Only the folder is resolved, because the file no longer exists.
  EXPECT_EQ(**program, fs::canonical(dir.path()) / "copied cat");

  child->stdin_pipe().close(); // cat ends at the end of its input
  EXPECT_EQ(child->wait().value_or(-1), 0);
  // A reaped child, 0, and a number that turns negative as a signed 32-bit pid. For these the call
  // succeeds with an empty result, so a caller can tell "not running" from a failed query.
  for (Pid pid : {child->pid(), Pid{0}, Pid{0x80000000u}}) {
    auto none = process_executable(pid);
    ASSERT_TRUE(none) << pid;
    EXPECT_FALSE(*none) << pid;
  }
}

TEST(Process, KillTreeEndsChildAndGrandchild) {
  auto [child, grandchild] = corvane::testkit::start_child_with_grandchild();
  auto below = process_descendants(child.pid());
  ASSERT_TRUE(below);
  // The list holds what lies below the process, not the process itself.
  EXPECT_EQ(*below, std::vector<Pid>{grandchild});
  ASSERT_TRUE(find_running_process(grandchild).value());

  ASSERT_TRUE(kill_process_tree(child.pid()));
  EXPECT_EQ(child.wait().value_or(-1), 128 + 9);
  // The grandchild is not a child of this process, so wait cannot collect it and its end has to be
  // watched for.
  EXPECT_TRUE(ends_within(grandchild, 5s));

  auto gone = kill_process_tree(child.pid());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), std::make_error_code(std::errc::no_such_process));
  // To the kill system call, 0 means the caller's own process group and -1, which 0xffffffff
  // becomes as a signed pid, means every process it may signal. Both have to be refused before any
  // signal is sent.
  for (Pid group : {Pid{0}, Pid{0xffffffffu}}) {
    auto refused = kill_process_tree(group);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::invalid_argument));
  }
}

TEST(ProcessEvents, OutputEndAndStopWakeTheWaitAndAQuietChildTimesOut) {
  ProcessOptions o;
  o.stdout_mode = Stdio::pipe;
  o.stdin_mode = Stdio::pipe;
  auto child = start_process({"sh", "-c", "echo hi; read line; exit 3"}, o);
  ASSERT_TRUE(child);
  auto events = ProcessEvents::open(*child);
  ASSERT_TRUE(events) << events.error().message();

  auto ready = events->wait(&child->stdout_pipe(), nullptr, true, {});
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->out);
  char buffer[16];
  // "hi" and its newline make 3 bytes. Reading them empties the pipe; otherwise the next wait
  // would report output again.
  EXPECT_EQ(child->stdout_pipe().read_some(buffer).value_or(0), 3u);

  // Nothing more until the child gets its line: a zero timeout finds nothing ready.
  ready = events->wait(&child->stdout_pipe(), nullptr, true, {}, 0ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->out || ready->err || ready->exited || ready->stopped);

  std::stop_source stop;
  stop.request_stop();
  // No timeout is given and the child is still waiting for its line, so the stop alone can end
  // this wait.
  ready = events->wait(&child->stdout_pipe(), nullptr, true, stop.get_token());
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->stopped);

  ASSERT_TRUE(child->stdin_pipe().write_all("go\n"));
  // Watching only the end: the stream's end does not wake it, the child's does.
  ready = events->wait(nullptr, nullptr, true, {});
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->exited);
  // Reporting the end does not use it up: the exit code is still there for wait.
  EXPECT_EQ(child->wait().value_or(-1), 3);
}

TEST(RunCapturedWithLimit, HangingChildAndItsDescendantsAreEnded) {
  TempDir tmp;
  const fs::path pid_file = tmp.path() / "grandchild.pid";
  // The shell starts sleep in the background, writes down its pid and then waits, so at the limit
  // both the child and a grandchild are running.
  const std::string script = "sleep 300 & echo $! > '" + pid_file.string() + "'; wait";
  auto start = std::chrono::steady_clock::now();
  auto run = run_captured({"sh", "-c", script}, 3000ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s); // not the sleep's 300 s
  ASSERT_TRUE(fs::exists(pid_file));
  auto grandchild = static_cast<pid_t>(std::stoul(corvane::testkit::read_text(pid_file)));
  // SIGKILL takes effect a moment after it is sent: wait for the end itself.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  // No such process means that the grandchild has already gone, which is the wanted result, so the
  // test ends here.
  if (pidfd < 0) {
    EXPECT_EQ(errno, ESRCH) << "cannot watch the grandchild";
    return;
  }
  // A pidfd becomes readable when its process ends, so poll gives 1 for an end and 0 when 60
  // seconds pass without one.
  pollfd p{pidfd, POLLIN, 0};
  int ready = ::poll(&p, 1, 60000);
  ::close(pidfd);
  EXPECT_EQ(ready, 1) << "the grandchild still runs";
}

TEST(RunCapturedWithLimit, OutputHeldOpenByAnOrphanEndsAtTheLimit) {
  // The child ends at once, but a detached grandchild keeps its output pipe open.
  auto run = run_captured({"sh", "-c", "(sleep 5 &); exit 0"}, 1000ms);
  // sleep inherits the output pipe and holds it for 5 seconds, so the output has not ended when
  // the 1 second limit passes, and the run fails although the child itself exited with 0.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::timed_out);
}

// A stop ends the run at once, whether the child still writes or has closed its output and only
// lingers, and the child is ended and reaped (no long limit is waited out).
TEST(RunCapturedWithLimit, StopEndsTheChildAtOnce) {
  // The second body closes both streams first, so the run sees the end of the output and has just
  // the exit left to wait for. exec keeps the pid that the script wrote down.
  for (const std::string body : {"exec sleep 300", "exec >&- 2>&-; exec sleep 300"}) {
    SCOPED_TRACE(body);
    TempDir tmp;
    const fs::path fifo = tmp.path() / "running", pid_file = tmp.path() / "child.pid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string script =
        "echo $$ > '" + pid_file.string() + "'; echo go > '" + fifo.string() + "'; " + body;
    std::stop_source stop;
    std::thread stopper([&] {
      // Opening the fifo blocks until the child opens it for writing. The script writes its pid
      // file before that, so the file is complete when the stop is requested.
      corvane::testkit::read_text(fifo); // the child runs its body now
      stop.request_stop();
    });
    auto run = run_captured({"sh", "-c", script}, std::chrono::hours(1), {}, stop.get_token());
    // Joined before the assertions, because one that returned early would destroy a joinable
    // std::thread, which ends the whole program.
    stopper.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), std::errc::operation_canceled);
    auto pid = static_cast<Pid>(std::stoul(corvane::testkit::read_text(pid_file)));
    EXPECT_FALSE(find_running_process(pid).value()) << "the child still runs";
  }
  std::stop_source stopped;
  stopped.request_stop();
  // A token stopped before the call must cancel the run as well, without waiting for sleep or the
  // hour.
  auto never = run_captured({"sleep", "300"}, std::chrono::hours(1), {}, stopped.get_token());
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), std::errc::operation_canceled);
}

TEST(FindPrograms, EveryMatchInPathOrderSkippingRelativeEntries) {
  TempDir tmp;
  auto make = [&](const std::string &rel, bool executable) {
    auto p = tmp.write(rel, "#!/bin/sh\n");
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  };
  auto a = make("a/tool", true);
  make("b/tool", false);
  auto c = make("c/tool", true);
  fs::create_directories(tmp.path() / "d/tool"); // a folder is no program
  const std::string base = tmp.path().string();
  // The list reads a, empty, rel, b (not executable), d (a folder named tool), ".", c and a again.
  // The result is a, c, a: order is kept and a folder listed twice gives its match twice.
  const std::string path_list =
      base + "/a::rel:" + base + "/b:" + base + "/d:.:" + base + "/c:" + base + "/a";
  EXPECT_EQ(find_programs("tool", path_list), (std::vector<fs::path>{a, c, a}));
  // a/tool does exist below base, but a name with a slash is not searched for on the list.
  EXPECT_TRUE(find_programs("a/tool", base).empty());
  EXPECT_TRUE(find_programs("", path_list).empty());
}

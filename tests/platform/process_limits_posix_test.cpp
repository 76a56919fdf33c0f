// Time limits on child processes with POSIX shells (a captured run that ends a hanging child and
// its descendants, a stop that ends it at once) and the search for every program of a name on PATH.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::platform;
using corvane::testkit::TempDir;
using namespace std::chrono_literals;

TEST(RunCapturedWithLimit, HangingChildAndItsDescendantsAreEnded) {
  TempDir tmp;
  const fs::path pid_file = tmp.path() / "grandchild.pid";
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
  if (pidfd < 0) {
    EXPECT_EQ(errno, ESRCH) << "cannot watch the grandchild";
    return;
  }
  pollfd p{pidfd, POLLIN, 0};
  int ready = ::poll(&p, 1, 60000);
  ::close(pidfd);
  EXPECT_EQ(ready, 1) << "the grandchild still runs";
}

TEST(RunCapturedWithLimit, OutputHeldOpenByAnOrphanEndsAtTheLimit) {
  // The child ends at once, but a detached grandchild keeps its output pipe open.
  auto run = run_captured({"sh", "-c", "(sleep 5 &); exit 0"}, 1000ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), std::errc::timed_out);
}

// A stop ends the run at once, whether the child still writes or has closed its output and only
// lingers, and the child is ended and reaped (no long limit is waited out).
TEST(RunCapturedWithLimit, StopEndsTheChildAtOnce) {
  for (const std::string body : {"exec sleep 300", "exec >&- 2>&-; exec sleep 300"}) {
    SCOPED_TRACE(body);
    TempDir tmp;
    const fs::path fifo = tmp.path() / "running", pid_file = tmp.path() / "child.pid";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string script =
        "echo $$ > '" + pid_file.string() + "'; echo go > '" + fifo.string() + "'; " + body;
    std::stop_source stop;
    std::thread stopper([&] {
      corvane::testkit::read_text(fifo); // the child runs its body now
      stop.request_stop();
    });
    auto run = run_captured({"sh", "-c", script}, std::chrono::hours(1), {}, stop.get_token());
    stopper.join();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), std::errc::operation_canceled);
    auto pid = static_cast<Pid>(std::stoul(corvane::testkit::read_text(pid_file)));
    EXPECT_FALSE(find_running_process(pid).value()) << "the child still runs";
  }
  std::stop_source stopped;
  stopped.request_stop();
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
  const std::string path_list =
      base + "/a::rel:" + base + "/b:" + base + "/d:.:" + base + "/c:" + base + "/a";
  EXPECT_EQ(find_programs("tool", path_list), (std::vector<fs::path>{a, c, a}));
  EXPECT_TRUE(find_programs("a/tool", base).empty());
  EXPECT_TRUE(find_programs("", path_list).empty());
}

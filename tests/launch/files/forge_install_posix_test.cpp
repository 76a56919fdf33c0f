// A hung Forge installer, run by the real java: ended with its child on a stop request or at its
// time limit. POSIX: the installer's child pid comes through a FIFO.
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "forge_install_world.h"
#include "platform/path_text.h"
#include "testkit/process_wait.h"

using namespace corvane;
using namespace corvane::forge_install_world;

TEST(LoaderInstaller, AHungInstallerIsEndedWithItsChild) {
  const Road &road = kRoads[2];
  World w;
  const std::string url = w.server.url(road.installer_path);
  w.publish(url, installer_for(road, w.server.url("/lib.jar"), "lib"));
  w.server.route("/lib.jar", Reply::ok("lib"));
  const fs::path fifo = w.dir.path() / "child.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testkit::ScopedEnv hang("FAKE_INSTALLER_HANG", "1");
  testkit::ScopedEnv pid_file("FAKE_INSTALLER_CHILD_PID_FILE", platform::path_to_utf8(fifo));

  // A stop request while the installer hangs ends it and its child.
  std::stop_source stop;
  std::expected<std::string, std::string> result;
  testing::internal::CaptureStdout();
  std::jthread launch([&] {
    result = launch::run_loader_installer(target_of(road, w.game()), java(), true, stop.get_token(),
                                          w.setup());
    // Should it end without the installer having written, the reader below must not wait on.
    if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  });
  // Opening the FIFO waits for the installer to open it: then it runs, with its child started.
  std::string pid_text = testkit::read_text(fifo);
  stop.request_stop();
  launch.join();
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "执行 Forge installer 失败: Operation canceled (os error 125)");
  ASSERT_FALSE(pid_text.empty());
  // The child is killed with the installer; it is gone once the system has reaped it, which on a
  // loaded machine takes a moment after the launch has returned.
  EXPECT_TRUE(testkit::ends_within(static_cast<platform::Pid>(std::stoul(pid_text)), 5s))
      << "the installer's child still runs";

  // A time limit ends it the same way.
  auto setup = w.setup();
  setup.time_limit = 200ms;
  testkit::set_env("FAKE_INSTALLER_CHILD_PID_FILE", std::nullopt);
  testing::internal::CaptureStdout();
  auto limited = launch::run_loader_installer(target_of(road, w.game()), java(), true, {}, setup);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "Forge installer 运行超时，已终止");
  // Neither run finished: the record says so, and the next launch runs the installer again.
  auto record = launch::read_installer_outputs_record(target_of(road, w.game()));
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->complete);
}

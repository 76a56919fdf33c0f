// The watch of a running game: its two output streams, a stop request and its end, served by one
// thread that sleeps while the game is quiet; and the graphical front end's detached monitor and
// delayed "started" report around it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "install/java_errors.h"
#include "launch/game/active_launch.h"
#include "launch/game/game_output.h"
#include "launch/game/game_process.h"
#include "launch/road/launch_progress.h"

namespace corvane::launch {

inline constexpr std::size_t game_read_chunk = 8192;
// How long output left in the pipes is still read after the game has ended (a grandchild may
// hold a pipe open for much longer).
inline constexpr std::chrono::milliseconds default_drain_limit{2000};
inline constexpr std::chrono::milliseconds started_report_delay{2000};
inline constexpr std::string_view game_ended_line = "游戏运行结束";
inline constexpr std::string_view game_failed_prefix = "游戏运行出错: ";

using GameOutputCallback = std::function<void(std::string_view chunk)>;

// A stop that lets the game save: the game's process group is asked to end, and only when it has
// not ended within `grace`, or `force` is requested meanwhile, is its tree ended by force.
struct GracefulStop {
  std::chrono::milliseconds grace{10000};
  std::stop_token force;
};

// How a watch that was stopped ended.
struct WatchEnd {
  bool stopped = false;   // the stop request ended the game
  bool forced = false;    // it was ended by force
  bool timed_out = false; // ... because it had not ended within the grace period
};

// Reads both streams in chunks of up to 8192 bytes, handing each to its callback, until the game
// ends (the output still in the pipes is read then, for at most `drain_limit`) or `stop` is
// requested (the game is killed and reaped). A stream that ends or fails to read is no longer
// read; the watch goes on until the end or the stop. Exit code 0 and 0xC0000409 are a normal end.
// `on_idle`, when given, runs whenever the watch has read all there was and before it returns
// (the moment to write buffered output out). With `graceful` a stop asks the game to end first;
// the game's exit during the grace period, whatever its code, is the stop's normal end. `end`,
// when given, tells how a stopped watch ended.
std::expected<void, install::JavaRuntimeError>
watch_java_process(JavaChild &child, const GameOutputCallback &on_stdout,
                   const GameOutputCallback &on_stderr, std::stop_token stop,
                   std::chrono::milliseconds drain_limit = default_drain_limit,
                   const std::function<void()> &on_idle = {},
                   const std::optional<GracefulStop> &graceful = std::nullopt,
                   WatchEnd *end = nullptr);

struct GameMonitorInputs {
  JavaChild child;
  install::JavaRuntime runtime;
  std::shared_ptr<LaunchProgressSink> app_handle;
  std::string instance_name;
  std::optional<std::uint32_t> instance_id;
  std::uint64_t launch_number = 0;
  std::shared_ptr<GameStopCell> stop_cell;
  std::stop_token stop;
  std::shared_ptr<GameOutputTail> tail;
  std::shared_ptr<std::atomic<bool>> end_reported;
  std::shared_ptr<std::atomic<bool>> cancel_requested; // null when the launch has none
  std::chrono::milliseconds drain_limit = default_drain_limit;
};

// Watches the game into the tail, prints how it ended and makes the final report unless the
// started report came first (the graphical front end; run it on its own thread).
void monitor_game_process(GameMonitorInputs inputs);

struct StartedReportInputs {
  std::shared_ptr<LaunchProgressSink> app_handle;
  std::string instance_name;
  std::optional<std::uint32_t> pid; // absent when the game is known to have ended
  std::shared_ptr<std::atomic<bool>> end_reported;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  std::uint32_t instance_id = 0;
  std::uint64_t launch_number = 0;
};

// After `delay` reports "started" unless the launch was cancelled or the game's end was reported
// first. A stop during the delay ends it silently.
void report_started_after_delay(StartedReportInputs inputs,
                                std::chrono::milliseconds delay = started_report_delay,
                                std::stop_token stop = {});

} // namespace corvane::launch

// What a launch reports while it runs, as one stream of typed events to one observer: the launch
// prints nothing itself. The command line's observer turns the events into its lines and its
// answer; a graphical front end would attach its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "launch/game/attached_wait.h"
#include "launch/road/launch_progress.h"
#include "launch/road/launch_road.h"

namespace corvane::launch {

// The step clock began.
struct TimingStarted {
  std::string instance_name;
};
// A step of road/timing_steps.h ended: its own time and the launch's so far, whole milliseconds.
struct StepTimed {
  std::string instance_name;
  std::string step;
  long long step_ms = 0;
  long long total_ms = 0;
};
struct RoadChosen {
  LaunchRoad road;
};
// One line of what the launch does ("[LAUNCH] ...", "[LAUNCH DEBUG] ..."), whole.
struct Notice {
  std::string line;
};
// One line of a fault the launch goes on past (a log it cannot write), whole; standard error.
struct Warning {
  std::string line;
};
// A stage of the launch, as a front end's progress report carries it.
struct StageReached {
  LaunchProgressPayload payload;
};
struct GameStarted {
  std::uint32_t pid = 0;
};
// A chunk of the game's output as it is echoed, decoded; not a whole line. The text is the
// emitter's, valid during the call only: the echo copies nothing on its way.
struct GameOutput {
  std::string_view text;
};
// The game has ended: `failure` holds the game's recent log when the watch failed on it (the
// front end's monitor), `stop` how it was stopped when it was stopped on request.
struct GameStopped {
  std::optional<std::string> failure;
  std::optional<GameStopOutcome> stop;
};

using LaunchEvent = std::variant<TimingStarted, StepTimed, RoadChosen, Notice, Warning,
                                 StageReached, GameStarted, GameOutput, GameStopped>;

// One entry for every kind: an observer takes the kinds it shows and lets the others pass, and a
// new kind changes no observer that does not want it. Called on the thread that emits (the
// launch's, its helpers', the game watch's), so it must be thread-safe; it must not block long.
class LaunchObserver {
public:
  virtual ~LaunchObserver() = default;
  virtual void on_event(const LaunchEvent &event) = 0;
};

// The observer of this process's launch while it lives (one launch runs per process); the one it
// replaced comes back when it goes. The old one's calls under way are waited for, so an observer
// is never called after its scope has ended.
class ObservedLaunch {
public:
  explicit ObservedLaunch(LaunchObserver &observer);
  ~ObservedLaunch();
  ObservedLaunch(const ObservedLaunch &) = delete;
  ObservedLaunch &operator=(const ObservedLaunch &) = delete;

private:
  LaunchObserver *previous_;
};

// To the observer in place; without one the event goes nowhere.
void emit_launch_event(const LaunchEvent &event);
inline void notice(std::string line) { emit_launch_event(Notice{std::move(line)}); }
inline void warning(std::string line) { emit_launch_event(Warning{std::move(line)}); }

} // namespace corvane::launch

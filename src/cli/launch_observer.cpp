// The launch's events as the command line shows them.
#include "cli/launch_observer.h"

#include <type_traits>

#include "cli/answers.h"
#include "config/run_state_commands.h"
#include "platform/path_text.h"
#include "util/console.h"

namespace corvane::cli {

// Prints a launch's events as they arrive and gives the closing answer afterwards. The one thing
// kept between the two is the stop outcome: on_event stores it in stop_, and finish and answer
// read it through game_stop, with mutex_ held on both sides. finish has to come after the last
// event, or it would report a stopped game as a normal completion.
std::string launch_timing_line(const launch::StepTimed &timed) {
  // A step of 12 ms that ends 340 ms into the launch reads "step=12ms total=340ms".
  return "[LAUNCH TIMING] " + timed.instance_name + " " + timed.step +
         " step=" + std::to_string(timed.step_ms) + "ms total=" + std::to_string(timed.total_ms) +
         "ms";
}

std::string launch_timing_start_line(std::string_view instance_name) {
  return "[LAUNCH TIMING] " + std::string(instance_name) + " start";
}

void CommandLineObserver::on_event(const launch::LaunchEvent &event) {
  std::visit(
      [this](const auto &e) {
        using E = std::decay_t<decltype(e)>;
        // Each event type compiles only its own branch, so a field such as e.line need exist only
        // in the types that use it. A type without a branch compiles too and prints nothing.
        if constexpr (std::is_same_v<E, launch::TimingStarted>) {
          util::print_out(launch_timing_start_line(e.instance_name));
        } else if constexpr (std::is_same_v<E, launch::StepTimed>) {
          util::print_out(launch_timing_line(e));
        } else if constexpr (std::is_same_v<E, launch::RoadChosen>) {
          util::print_out("[LAUNCH DEBUG] launch road: " +
                          std::string(launch::launch_road_name(e.road)));
        } else if constexpr (std::is_same_v<E, launch::Notice>) {
          util::print_out(e.line);
        } else if constexpr (std::is_same_v<E, launch::Warning>) {
          util::print_err(e.line);
        } else if constexpr (std::is_same_v<E, launch::GameOutput>) {
          util::write_out(e.text);
        } else if constexpr (std::is_same_v<E, launch::GameStopped>) {
          if (e.stop) {
            // The lock covers just the store and is released before the lines below are printed.
            std::lock_guard lock(mutex_);
            stop_ = e.stop;
          }
          if (e.failure)
            util::print_out(std::string(launch::game_failed_prefix) + *e.failure);
          else
            util::print_out(launch::game_ended_line);
        }
        // The stages and the game's pid are a front end's: the command line shows neither.
      },
      event);
}

std::optional<launch::GameStopOutcome> CommandLineObserver::game_stop() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

nlohmann::json CommandLineObserver::answer(const LaunchedInstance &instance) const {
  nlohmann::json answer = {
      {"instance_id", instance.id},
      {"instance_name", instance.name},
      {"log_file", instance.log_file ? nlohmann::json(platform::path_to_utf8(*instance.log_file))
                                     : nlohmann::json(nullptr)},
      {"message", "Minecraft 启动流程已完成"},
      {"success", true}};
  // A game stopped on request ends the launch with the stop's own line: what the user asked for
  // happened, so it is no failure.
  if (auto stopped = game_stop()) {
    // These three keys appear only after a requested stop; "success" stays true beside them.
    answer["stopped"] = true;
    answer["stopped_by"] = std::string(launch::game_stop_cause_key(stopped->cause));
    answer["forced"] = stopped->forced;
  }
  return answer;
}

void CommandLineObserver::finish(const LaunchedInstance &instance, bool json) const {
  const auto stopped = game_stop();
  // Printed in both modes and ahead of the JSON answer. In text mode it takes the place of the
  // completion line.
  if (stopped) util::print_out(launch::game_stopped_line(*stopped, config::stop_grace_period()));
  if (json)
    print_json_answer(answer(instance));
  else if (!stopped)
    util::print_out("实例启动流程已完成: " + instance.name);
}

} // namespace corvane::cli

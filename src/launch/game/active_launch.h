// The process-wide active-launch slot (one launch in preparation at a time), the cancellation
// signal raced by every long step of a launch, and the stop cell of a running game.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::launch {

inline constexpr std::string_view launch_cancelled_text = "启动已取消";
inline constexpr std::string_view slot_poisoned_text = "获取当前启动状态失败";
// "实例 {name} 正在启动中，请先等待完成或取消当前启动"
std::string launch_in_progress_text(std::string_view holder_name);

// ---- the cancellation signal: a latest-value channel of one boolean ----

namespace detail {
struct CancelChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool value = false;
  std::uint64_t version = 0;
  bool closed = false;
  std::stop_source fired; // requested once the value turns true or the channel closes
};
} // namespace detail

// The only sending side; destroying it closes the channel.
class LaunchCancelSender {
public:
  LaunchCancelSender() = default;
  explicit LaunchCancelSender(std::shared_ptr<detail::CancelChannel> channel)
      : channel_(std::move(channel)) {}
  LaunchCancelSender(LaunchCancelSender &&) noexcept = default;
  LaunchCancelSender &operator=(LaunchCancelSender &&other) noexcept;
  ~LaunchCancelSender() { close(); }

  void send(bool value);
  void close();

private:
  std::shared_ptr<detail::CancelChannel> channel_;
};

class LaunchCancelReceiver {
public:
  explicit LaunchCancelReceiver(std::shared_ptr<detail::CancelChannel> channel)
      : channel_(std::move(channel)) {}

  // Stop is requested on this token once the signal is true or closed: hand it to a step.
  std::stop_token fired_token() const { return channel_->fired.get_token(); }
  bool fired() const { return channel_->fired.stop_requested(); }

private:
  friend bool wait_for_cancel(LaunchCancelReceiver &, std::stop_token);
  std::shared_ptr<detail::CancelChannel> channel_;
  std::uint64_t seen_version_ = 0;
};

struct LaunchCancelSignal {
  LaunchCancelSender sender;
  LaunchCancelReceiver receiver;
  static LaunchCancelSignal create();
};

// Returns true once the signal's value is true or its sender is gone; false only when `stop` ends
// the wait first. While the value stays false and the sender lives it keeps waiting.
bool wait_for_cancel(LaunchCancelReceiver &receiver, std::stop_token stop = {});

// Runs one long step raced against the signal: the step gets a token that is stopped when the
// signal fires or `outer` is stopped. A step that fails once the signal has fired has lost the
// race: the result is "启动已取消". A step that completes keeps its result (a started process is
// never dropped untracked). Without a receiver the step just runs.
template <class Step>
auto race_launch_cancel(LaunchCancelReceiver *receiver, std::stop_token outer, Step &&step)
    -> decltype(step(std::stop_token{})) {
  std::stop_source source;
  std::stop_callback from_outer(outer, [&source] { source.request_stop(); });
  std::optional<std::stop_callback<std::function<void()>>> from_signal;
  if (receiver)
    from_signal.emplace(receiver->fired_token(),
                        std::function<void()>([&source] { source.request_stop(); }));
  auto result = step(source.get_token());
  if (!result && receiver && receiver->fired())
    return decltype(result)(std::unexpect, std::string(launch_cancelled_text));
  return result;
}

// ---- the stop cell of a running game ----

// Holds the sending side of a one-shot stop. Sending it, or releasing the last share of the cell
// while it is still inside, fires the stop that the game watch waits on.
class GameStopCell {
public:
  explicit GameStopCell(std::stop_source sender) : sender_(std::move(sender)) {}
  GameStopCell(const GameStopCell &) = delete;
  GameStopCell &operator=(const GameStopCell &) = delete;
  ~GameStopCell();

  // Takes the sending side out and fires it; nothing when it was taken before.
  void send_stop();

private:
  std::mutex mutex_;
  std::optional<std::stop_source> sender_;
};

struct GameStopChannel {
  std::shared_ptr<GameStopCell> cell;
  std::stop_token receiver;
};
GameStopChannel make_game_stop_channel();

// ---- the slot ----

struct ActiveLaunch {
  std::string instance_name;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  LaunchCancelSender cancel_sender;
  std::shared_ptr<GameStopCell> stop_cell; // filled once the game process exists
  std::uint32_t instance_id = 0;
  // Unique per admitted launch: a clear must name it, so a late clear never removes a newer
  // launch of the same instance.
  std::uint64_t launch_number = 0;
};

// The slot's lock. A holder that leaves its section by an exception poisons the slot for good.
class ActiveLaunchGuard {
public:
  ActiveLaunchGuard(ActiveLaunchGuard &&) = default;
  ~ActiveLaunchGuard();
  bool poisoned() const;
  std::optional<ActiveLaunch> &entry();

private:
  friend ActiveLaunchGuard lock_active_launch_state();
  explicit ActiveLaunchGuard(std::unique_lock<std::mutex> lock);
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_lock_ = 0;
};

ActiveLaunchGuard lock_active_launch_state();

// What an admitted launch keeps of its slot entry.
struct ActiveLaunchTicket {
  std::uint32_t instance_id = 0;
  std::uint64_t launch_number = 0;
  LaunchCancelReceiver cancel;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
};

// Takes the slot for a launch: the ticket, or "获取当前启动状态失败" on a poisoned slot, or the
// in-progress text naming the launch that holds it.
std::expected<ActiveLaunchTicket, std::string> take_active_launch(std::uint32_t instance_id,
                                                                  std::string_view instance_name);

// Empties the slot when it holds exactly this launch (id and number); otherwise changes nothing.
// A poisoned slot is left alone. The entry (and with it the cancel sender) is released outside
// the lock.
void clear_active_launch(std::uint32_t instance_id, std::uint64_t launch_number);

// Puts a share of the game's stop cell into this launch's entry, when the slot still holds it.
void store_game_stop_cell(std::uint32_t instance_id, std::uint64_t launch_number,
                          std::shared_ptr<GameStopCell> cell);

} // namespace corvane::launch

// The active-launch slot, the cancellation signal and the game stop cell.
#include "launch/game/active_launch.h"

#include <exception>

namespace corvane::launch {

namespace {

// Admits one launch at a time into a process-wide slot and carries the stop signals that belong to
// it. take_active_launch fills the slot and hands out a ticket with the receiving side; the entry
// keeps the sender, and store_game_stop_cell can add the game's stop cell later. Clearing the
// entry destroys the sender, which closes the signal and wakes its waiters. Stop requests go out
// after the mutexes here are released, because request_stop runs its callbacks on the calling
// thread.
struct Slot {
  std::mutex mutex;
  std::optional<ActiveLaunch> entry;
  bool poisoned = false; // guarded by mutex
  std::uint64_t last_number = 0;
};

Slot &active_launch_slot() {
  static Slot slot;
  return slot;
}

} // namespace

std::string launch_in_progress_text(std::string_view holder_name) {
  return "实例 " + std::string(holder_name) + " 正在启动中，请先等待完成或取消当前启动";
}

// ---- signal ----

LaunchCancelSender &LaunchCancelSender::operator=(LaunchCancelSender &&other) noexcept {
  // Without this test a self-move would close the sender's own channel.
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void LaunchCancelSender::send(bool value) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->value = value;
    ++channel_->version;
  }
  // One-way: a later send(false) changes the value but leaves the token stopped.
  if (value) channel_->fired.request_stop();
  channel_->changed.notify_all();
}

void LaunchCancelSender::close() {
  if (!channel_) return;
  // Moving the share out first makes a second close, or the destructor after a close, return at
  // once.
  auto channel = std::move(channel_);
  {
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
  }
  channel->fired.request_stop();
  channel->changed.notify_all();
}

LaunchCancelSignal LaunchCancelSignal::create() {
  auto channel = std::make_shared<detail::CancelChannel>();
  return {LaunchCancelSender(channel), LaunchCancelReceiver(channel)};
}

bool wait_for_cancel(LaunchCancelReceiver &receiver, std::stop_token stop) {
  auto &channel = *receiver.channel_;
  std::unique_lock lock(channel.mutex);
  for (;;) {
    if (channel.value) return true;
    // The wait gives the predicate's result, so a change already pending wins over a stop. After
    // send(false) the version goes from 0 to 1: the waiter wakes, records 1, finds the value false
    // and waits again.
    const bool woke = channel.changed.wait(
        lock, stop, [&] { return channel.closed || channel.version != receiver.seen_version_; });
    if (!woke) return false; // stopped
    if (channel.closed) return true;
    receiver.seen_version_ = channel.version;
  }
}

// ---- stop cell ----

GameStopCell::~GameStopCell() { send_stop(); }

void GameStopCell::send_stop() {
  std::optional<std::stop_source> sender;
  {
    std::lock_guard lock(mutex_);
    // The swap under the lock lets one caller at most get the source; later calls find it empty.
    sender.swap(sender_);
  }
  if (sender) sender->request_stop();
}

GameStopChannel make_game_stop_channel() {
  std::stop_source source;
  // Taken before the move below, which leaves `source` without a stop state.
  auto token = source.get_token();
  return {std::make_shared<GameStopCell>(std::move(source)), std::move(token)};
}

// ---- slot ----

ActiveLaunchGuard::ActiveLaunchGuard(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

ActiveLaunchGuard::~ActiveLaunchGuard() {
  // Counts are compared because a guard may be taken while another exception unwinds: 1 at lock
  // and 1 here is a normal exit, 2 here means this section threw. A moved-from guard owns no lock
  // and poisons nothing. The mutex is still held, since `lock_` is released after this body.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
    active_launch_slot().poisoned = true;
}

bool ActiveLaunchGuard::poisoned() const { return active_launch_slot().poisoned; }

std::optional<ActiveLaunch> &ActiveLaunchGuard::entry() { return active_launch_slot().entry; }

ActiveLaunchGuard lock_active_launch_state() {
  return ActiveLaunchGuard(std::unique_lock(active_launch_slot().mutex));
}

std::expected<ActiveLaunchTicket, std::string> take_active_launch(std::uint32_t instance_id,
                                                                  std::string_view instance_name) {
  auto guard = lock_active_launch_state();
  if (guard.poisoned()) return std::unexpected(std::string(slot_poisoned_text));
  auto &entry = guard.entry();
  if (entry) return std::unexpected(launch_in_progress_text(entry->instance_name));
  auto signal = LaunchCancelSignal::create();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Raised under the guard, so numbers never repeat between launches; the first is 1.
  const auto number = ++active_launch_slot().last_number;
  entry = ActiveLaunch{
      std::string(instance_name), flag, std::move(signal.sender), nullptr, instance_id, number};
  return ActiveLaunchTicket{instance_id, number, std::move(signal.receiver), std::move(flag)};
}

void clear_active_launch(std::uint32_t instance_id, std::uint64_t launch_number) {
  std::optional<ActiveLaunch> released;
  {
    auto guard = lock_active_launch_state();
    if (guard.poisoned()) return;
    auto &entry = guard.entry();
    if (!entry || entry->instance_id != instance_id || entry->launch_number != launch_number)
      return;
    released.swap(entry);
  }
  // `released` goes here: its sender closes the signal without the slot's lock held.
}

void store_game_stop_cell(std::uint32_t instance_id, std::uint64_t launch_number,
                          std::shared_ptr<GameStopCell> cell) {
  {
    auto guard = lock_active_launch_state();
    if (guard.poisoned()) return;
    auto &entry = guard.entry();
    // When the launch no longer holds the slot, `cell` keeps its share and drops it on return.
    if (entry && entry->instance_id == instance_id && entry->launch_number == launch_number)
      entry->stop_cell.swap(cell);
  }
  // A replaced cell (or the unused one) is released here, outside the lock.
}

} // namespace corvane::launch

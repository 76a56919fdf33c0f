// The game watch, the monitor and the started report.
#include "launch/game/game_watch.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "launch/road/launch_events.h"
#include "platform/process.h"

namespace corvane::launch {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kStackBufferOverrun = 0xC0000409u;
constexpr std::size_t kPipeBuffer = 1 << 20;

struct Stream {
  platform::Fd *fd;
  const GameOutputCallback *callback;
  bool open = true;
};

// A ready stream's reads until it has nothing more for now (at most a few chunks, so the other
// stream gets its turn). Its end or a read error takes it out of the watch; after an error the
// pipe stays open (a writer then blocks rather than dying of a broken pipe).
void read_ready(Stream &s, std::span<char> buffer) {
  for (int turn = 0; turn < 16 && s.open; ++turn) {
    auto n = s.fd->read_some(buffer);
    if (!n) {
      if (n.error() == std::errc::resource_unavailable_try_again) return;
      s.open = false;
      return;
    }
    if (*n == 0) {
      s.open = false;
      s.fd->close();
      return;
    }
    (*s.callback)(std::string_view(buffer.data(), *n));
  }
}

// Reads what the ended game left in the pipes, until both end, the limit passes or a stop. The
// time left is rounded up, so a wait never ends before the limit.
void drain(JavaChild &child, Stream &out, Stream &err, std::span<char> out_buffer,
           std::span<char> err_buffer, std::stop_token stop, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (out.open || err.open) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    auto ready = child.events.wait(out.open ? out.fd : nullptr, err.open ? err.fd : nullptr, false,
                                   stop, left);
    if (!ready || ready->stopped || (!ready->out && !ready->err)) return;
    if (ready->out) read_ready(out, out_buffer);
    if (ready->err) read_ready(err, err_buffer);
  }
}

std::expected<void, install::JavaRuntimeError> classify_exit(int code) {
  if (code == 0 || static_cast<std::uint32_t>(code) == kStackBufferOverrun) return {};
  return std::unexpected(install::JavaRuntimeError::non_zero_exit(static_cast<std::int32_t>(code)));
}

// The graceful stop: the game's group is asked to end, its output is still read while it saves,
// and its tree is ended by force when the grace period passes or `force` is requested.
std::expected<void, install::JavaRuntimeError>
end_gracefully(JavaChild &child, Stream &out, Stream &err, std::span<char> out_buffer,
               std::span<char> err_buffer, std::chrono::milliseconds drain_limit,
               const std::function<void()> &on_idle, const GracefulStop &graceful, WatchEnd *end) {
  auto &process = child.process;
  // A game that has just ended is gone already: its exit below ends the stop.
  (void)platform::terminate_process_tree(process.pid());
  const auto deadline = Clock::now() + graceful.grace;
  bool timed_out = true;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto ready = child.events.wait(out.open ? out.fd : nullptr, err.open ? err.fd : nullptr, true,
                                   graceful.force, left);
    if (!ready) return std::unexpected(install::JavaRuntimeError::spawn(ready.error()));
    if (ready->out) read_ready(out, out_buffer);
    if (ready->err) read_ready(err, err_buffer);
    if (on_idle && (ready->out || ready->err)) on_idle();
    if (ready->exited) {
      auto code = process.wait();
      if (!code) return std::unexpected(install::JavaRuntimeError::spawn(code.error()));
      drain(child, out, err, out_buffer, err_buffer, {}, drain_limit);
      return {};
    }
    if (ready->stopped) {
      timed_out = false;
      break;
    }
  }
  if (end) {
    end->forced = true;
    end->timed_out = timed_out;
  }
  // The whole tree: what the game started must not run on without it.
  if (auto killed = platform::kill_process_tree(process.pid()); !killed)
    if (auto single = process.kill(); !single)
      return std::unexpected(install::JavaRuntimeError::spawn(single.error()));
  auto code = process.wait();
  if (!code) return std::unexpected(install::JavaRuntimeError::spawn(code.error()));
  drain(child, out, err, out_buffer, err_buffer, {}, drain_limit);
  return {};
}

} // namespace

std::expected<void, install::JavaRuntimeError>
watch_java_process(JavaChild &child, const GameOutputCallback &on_stdout,
                   const GameOutputCallback &on_stderr, std::stop_token stop,
                   std::chrono::milliseconds drain_limit, const std::function<void()> &on_idle,
                   const std::optional<GracefulStop> &graceful, WatchEnd *end) {
  struct IdleAtEnd {
    const std::function<void()> &f;
    ~IdleAtEnd() {
      if (f) f();
    }
  } idle_at_end{on_idle};
  auto &process = child.process;
  if (!process.stdout_pipe().valid() || !process.stderr_pipe().valid())
    return std::unexpected(install::JavaRuntimeError::io_capture_failed());
  // Two fixed buffers for the whole watch.
  auto buffers = std::make_unique<std::array<char, 2 * game_read_chunk>>();
  std::span<char> out_buffer(buffers->data(), game_read_chunk);
  std::span<char> err_buffer(buffers->data() + game_read_chunk, game_read_chunk);
  Stream out{&process.stdout_pipe(), &on_stdout};
  Stream err{&process.stderr_pipe(), &on_stderr};
  // Only this process reads these ends, so without waiting reads can take all there is per wake.
  for (Stream *s : {&out, &err}) {
    if (auto nb = s->fd->set_nonblocking(); !nb)
      return std::unexpected(install::JavaRuntimeError::spawn(nb.error()));
    // Fewer stalls of a loud game and fewer wake-ups here; a refusal only costs speed.
    (void)s->fd->grow_pipe_buffer(kPipeBuffer);
  }

  for (;;) {
    auto ready =
        child.events.wait(out.open ? out.fd : nullptr, err.open ? err.fd : nullptr, true, stop);
    if (!ready) return std::unexpected(install::JavaRuntimeError::spawn(ready.error()));
    if (ready->out) read_ready(out, out_buffer);
    if (ready->err) read_ready(err, err_buffer);
    if (on_idle && (ready->out || ready->err)) on_idle();
    if (ready->stopped) {
      if (end) end->stopped = true;
      if (graceful) return end_gracefully(child, out, err, out_buffer, err_buffer, drain_limit,
                                          on_idle, *graceful, end);
      if (auto killed = process.kill(); !killed)
        return std::unexpected(install::JavaRuntimeError::spawn(killed.error()));
      auto code = process.wait();
      if (!code) return std::unexpected(install::JavaRuntimeError::spawn(code.error()));
      drain(child, out, err, out_buffer, err_buffer, {}, drain_limit);
      return {};
    }
    if (ready->exited) {
      auto code = process.wait();
      if (!code) return std::unexpected(install::JavaRuntimeError::spawn(code.error()));
      // A crashing game's last lines are often still in the pipes: read them before judging.
      drain(child, out, err, out_buffer, err_buffer, stop, drain_limit);
      return classify_exit(*code);
    }
  }
}

void monitor_game_process(GameMonitorInputs in) {
  GameOutputStream out{"stdout", {}, {}}, err{"stderr", {}, {}};
  auto &tail = *in.tail;
  auto result = watch_java_process(
      in.child, [&](std::string_view c) { record_game_output_line(tail, out.label, c, &out); },
      [&](std::string_view c) { record_game_output_line(tail, err.label, c, &err); }, in.stop,
      in.drain_limit);
  for (GameOutputStream *s : {&out, &err})
    if (!s->carry.empty()) record_game_output_line(tail, s->label, s->carry);

  const bool cancelled = in.cancel_requested && in.cancel_requested->load();
  const bool already_reported = in.end_reported->exchange(true);
  const bool can_report = in.app_handle && in.instance_id;
  if (cancelled) {
    if (can_report) {
      report_launch_progress(in.app_handle.get(), in.instance_id, in.instance_name,
                             stage::cancelled, stage_progress::finished, stage_message::cancelled,
                             false, true);
      clear_active_launch(*in.instance_id, in.launch_number);
    }
  } else if (result) {
    emit_launch_event(GameStopped{});
    if (!already_reported && can_report) {
      report_launch_progress(in.app_handle.get(), in.instance_id, in.instance_name,
                             stage::completed, stage_progress::finished, stage_message::completed,
                             false, true);
      clear_active_launch(*in.instance_id, in.launch_number);
    }
  } else {
    std::string detail = take_recent_game_log(result.error().message(), tail);
    emit_launch_event(GameStopped{.failure = detail, .stop = std::nullopt});
    if (!already_reported && can_report) {
      report_launch_progress(in.app_handle.get(), in.instance_id, in.instance_name, stage::failed,
                             stage_progress::finished, stage_message::failed, false, true,
                             std::move(detail));
      clear_active_launch(*in.instance_id, in.launch_number);
    }
  }
  // Everything the monitor holds goes with `in`: the last stop-cell share closes the stop.
}

void report_started_after_delay(StartedReportInputs in, std::chrono::milliseconds delay,
                                std::stop_token stop) {
  if (delay.count() > 0) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
  }
  if (in.cancel_requested && in.cancel_requested->load()) return;
  if (in.end_reported->exchange(true)) return;
  report_launch_progress(in.app_handle.get(), in.instance_id, in.instance_name, stage::started,
                         stage_progress::finished, started_message(in.pid), false, true);
  clear_active_launch(in.instance_id, in.launch_number);
}

} // namespace corvane::launch

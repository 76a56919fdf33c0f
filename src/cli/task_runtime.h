// The worker threads of a launch: built once by the launch command, ended when it is done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::cli {

// The value of CORVANE_WORKER_THREADS when it is a positive whole number, else the number of
// logical processors (1 when unknown).
std::size_t worker_thread_count(std::optional<std::string_view> override_value,
                                unsigned hardware_threads);
std::size_t worker_thread_count();

class TaskRuntime {
public:
  // "创建 CLI 运行时失败: " and the cause when a worker cannot be started.
  static std::expected<std::unique_ptr<TaskRuntime>, std::string> create(std::size_t workers);
  ~TaskRuntime(); // runs what is queued to its end, then joins the workers
  TaskRuntime(const TaskRuntime &) = delete;
  TaskRuntime &operator=(const TaskRuntime &) = delete;

  // A task that finds no idle worker starts one more, up to the runtime's size.
  void submit(std::function<void()> task);
  std::size_t size() const { return limit_; }

private:
  TaskRuntime() = default;
  void work();
  void start_remaining_workers();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::size_t limit_ = 0;
  std::size_t idle_ = 0;     // workers waiting for a task
  std::size_t starting_ = 0; // workers being started by starter_
  std::size_t waking_ = 0;   // workers woken for a task that have not taken one yet
  std::vector<std::thread> workers_;
  std::thread starter_; // starts the workers past the first, then ends
};

} // namespace corvane::cli

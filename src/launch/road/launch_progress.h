// Progress reports of one launch: the payload, its stages and texts, and the sink that a graphical
// front end would attach. Each report is also a StageReached event of the launch's stream.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::launch {

struct LaunchProgressPayload {
  std::uint32_t instance_id = 0;
  std::string instance_name;
  std::string stage;
  std::uint8_t progress = 0;
  std::string message;
  bool can_cancel = false;
  bool is_finished = false;
  std::optional<std::string> error;
  bool operator==(const LaunchProgressPayload &) const = default;
};

// The receiver of the "launch-progress" event: the front end's application handle. An error is
// the front end's own text.
class LaunchProgressSink {
public:
  virtual ~LaunchProgressSink() = default;
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string_view payload_json) = 0;
};

inline constexpr std::string_view launch_progress_event = "launch-progress";

// The stage names with their fixed percentages and messages.
namespace stage {
inline constexpr std::string_view preparing = "preparing";
inline constexpr std::string_view checking_loader = "checking_loader";
inline constexpr std::string_view checking_libraries = "checking_libraries";
inline constexpr std::string_view authenticating = "authenticating";
inline constexpr std::string_view resolving_metadata = "resolving_metadata";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view starting_process = "starting_process";
inline constexpr std::string_view launching = "launching";
inline constexpr std::string_view started = "started";
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
} // namespace stage

namespace stage_progress {
inline constexpr std::uint8_t preparing = 6;
inline constexpr std::uint8_t checking_loader = 18;
inline constexpr std::uint8_t checking_libraries = 30;
inline constexpr std::uint8_t authenticating = 44;
inline constexpr std::uint8_t resolving_metadata = 58;
inline constexpr std::uint8_t installing = 74;
inline constexpr std::uint8_t starting_process = 90;
inline constexpr std::uint8_t launching = 96;
inline constexpr std::uint8_t finished = 100; // started, completed, failed, cancelled
} // namespace stage_progress

namespace stage_message {
inline constexpr std::string_view preparing = "正在准备启动环境...";
inline constexpr std::string_view checking_libraries = "正在并行准备 Java 与启动核心依赖...";
inline constexpr std::string_view authenticating = "正在准备玩家身份...";
inline constexpr std::string_view resolving_metadata = "正在构建启动元数据...";
inline constexpr std::string_view installing = "正在检查并准备游戏文件...";
inline constexpr std::string_view starting_process = "正在启动游戏进程...";
inline constexpr std::string_view launching = "游戏进程已创建，正在等待窗口出现...";
inline constexpr std::string_view completed = "启动流程结束";
inline constexpr std::string_view failed = "启动失败";
inline constexpr std::string_view cancelled = "已取消启动";
} // namespace stage_message

// "正在检查启动核心与 Java {major} 环境..."
std::string checking_loader_message(unsigned java_major);
// "游戏进程已启动，PID {pid}", or "游戏进程已启动" without a pid.
std::string started_message(std::optional<std::uint32_t> pid);

// The payload as one compact JSON object, keys in the payload's order.
std::string launch_progress_json(const LaunchProgressPayload &payload);

// Serialises and emits the payload; a failure is one line on standard error, never the caller's.
void emit_launch_progress_event(LaunchProgressSink &sink, const LaunchProgressPayload &payload);

// Reports one stage of a launch with an instance id (without one, nothing): as a StageReached
// event to the launch's observer, and to `sink` when a front end attached one.
void report_launch_progress(LaunchProgressSink *sink, std::optional<std::uint32_t> instance_id,
                            std::string_view instance_name, std::string_view stage,
                            std::uint8_t progress, std::string_view message, bool can_cancel,
                            bool is_finished, std::optional<std::string> error = std::nullopt);

} // namespace corvane::launch

// Progress payloads, their JSON form and their delivery to an attached front end.
#include "launch/road/launch_progress.h"

#include "launch/road/launch_events.h"
#include "json/writer.h"

namespace corvane::launch {

namespace {

// Turns one stage of a launch into a payload and delivers it along two ways: as JSON to the sink
// when one is attached, then as an event of the launch. A refused emit ends as a warning here, so
// a front end that stops listening cannot fail the launch.
constexpr std::string_view kEmitFailed = "[LAUNCH] 发送启动进度失败: ";

} // namespace

std::string checking_loader_message(unsigned java_major) {
  return "正在检查启动核心与 Java " + std::to_string(java_major) + " 环境...";
}

std::string started_message(std::optional<std::uint32_t> pid) {
  if (!pid) return "游戏进程已启动";
  return "游戏进程已启动，PID " + std::to_string(*pid);
}

std::string launch_progress_json(const LaunchProgressPayload &p) {
  json::Writer w(json::Writer::Style::compact);
  w.begin_object();
  w.key("instance_id");
  w.unsigned_integer(p.instance_id);
  w.key("instance_name");
  w.string(p.instance_name);
  w.key("stage");
  w.string(p.stage);
  w.key("progress");
  w.unsigned_integer(p.progress);
  w.key("message");
  w.string(p.message);
  w.key("can_cancel");
  w.boolean(p.can_cancel);
  w.key("is_finished");
  w.boolean(p.is_finished);
  w.key("error");
  // The key is already written, so a value has to follow. Writing null keeps the object well
  // formed and gives a reader the same eight keys with or without an error.
  if (p.error)
    w.string(*p.error);
  else
    w.null();
  w.end_object();
  return w.take();
}

void emit_launch_progress_event(LaunchProgressSink &sink, const LaunchProgressPayload &payload) {
  auto emitted = sink.emit(launch_progress_event, launch_progress_json(payload));
  if (!emitted) warning(std::string(kEmitFailed) + emitted.error());
}

void report_launch_progress(LaunchProgressSink *sink, std::optional<std::uint32_t> instance_id,
                            std::string_view instance_name, std::string_view stage,
                            std::uint8_t progress, std::string_view message, bool can_cancel,
                            bool is_finished, std::optional<std::string> error) {
  if (!instance_id) return;
  // The payload owns copies of the texts, so the caller's views need to live only as long as this
  // call.
  StageReached reached{{*instance_id, std::string(instance_name), std::string(stage), progress,
                        std::string(message), can_cancel, is_finished, std::move(error)}};
  // The event below goes out even when this emit failed.
  if (sink) emit_launch_progress_event(*sink, reached.payload);
  emit_launch_event(reached);
}

} // namespace corvane::launch

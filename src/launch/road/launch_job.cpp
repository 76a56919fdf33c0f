// The launch job: slot admission, the first and last progress reports, the step clock.
#include "launch/road/launch_job.h"

#include "launch/road/launch_events.h"

namespace corvane::launch {

// Admits a launch that has an instance id to the slot, runs the pipeline on this thread, and turns
// its error into a closing cancelled or failed report. A refused slot returns before any report or
// timing. On success nothing is reported or released here, so that is left to the pipeline.
std::expected<void, std::string>
run_launch_job(LaunchRequest request, const LaunchPipeline &pipeline, std::stop_token stop) {
  std::optional<ActiveLaunchTicket> ticket;
  if (request.instance_id) {
    auto taken = take_active_launch(*request.instance_id, request.instance_name);
    if (!taken) return std::unexpected(std::move(taken.error()));
    ticket.emplace(std::move(*taken));
    report_launch_progress(request.app_handle.get(), request.instance_id, request.instance_name,
                           stage::preparing, stage_progress::preparing, stage_message::preparing,
                           true, false);
  }

  LaunchTimer timer(request.instance_name);
  emit_launch_event(TimingStarted{request.instance_name});

  // The timer and cancel pointers point into this frame, so the pipeline must not keep them past
  // its return. Without an instance id the launch gets null, null and 0.
  LaunchPipelineInputs inputs{request.instance_id,
                              request.instance_name,
                              request.account_type,
                              request.username,
                              request.uuid,
                              request.access_token,
                              request.log_file,
                              request.app_handle,
                              &timer,
                              ticket ? &ticket->cancel : nullptr,
                              ticket ? ticket->cancel_requested : nullptr,
                              ticket ? ticket->launch_number : 0};
  auto result = pipeline(inputs, stop);
  if (result) return {};

  const std::string &error = result.error();
  // The slot is given up before the closing report goes out.
  if (ticket) clear_active_launch(ticket->instance_id, ticket->launch_number);
  // Cancellation is known only by its exact text: a step that adds a prefix to it would be
  // reported as failed.
  if (error == launch_cancelled_text) {
    report_launch_progress(request.app_handle.get(), request.instance_id, request.instance_name,
                           stage::cancelled, stage_progress::finished, stage_message::cancelled,
                           false, true);
  } else {
    report_launch_progress(request.app_handle.get(), request.instance_id, request.instance_name,
                           stage::failed, stage_progress::finished, stage_message::failed, false,
                           true, error);
  }
  // Moved only now, because `error` refers to this string.
  return std::unexpected(std::move(result.error()));
}

} // namespace corvane::launch

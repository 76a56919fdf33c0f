// The launch pipeline: configuration, warm state, Java and loader files, player, metadata,
// arguments, game files, natives, the game process and the wait for its end.
#include "launch/road/launch_pipeline.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "launch/command_line/launch_arguments.h"
#include "launch/game/active_launch.h"
#include "launch/road/cold_road.h"
#include "launch/road/launch_events.h"
#include "launch/road/launch_progress.h"
#include "launch/road/launch_road.h"
#include "launch/road/timing_steps.h"
#include "loaders/loader_document.h"
#include "platform/links.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path &p) { return platform::path_to_utf8(p); }

// Every awaited step is raced against the launch's cancellation signal.
template <class F>
auto raced(const LaunchPipelineInputs &in, F &&step) -> decltype(step(std::stop_token{})) {
  return race_launch_cancel(in.cancel, {}, std::forward<F>(step));
}

// The leading decimal digits of a piece ("5-pre1" gives 5); none when it has none.
std::optional<std::uint32_t> leading_number(std::string_view piece) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end == piece.data()) return std::nullopt;
  return n;
}

std::optional<std::uint32_t> whole_number(std::string_view piece) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return std::nullopt;
  return n;
}

// "javaVersion"."majorVersion" of the version document, when it is a whole number below 256.
std::optional<std::uint8_t> major_of(const json::Value &doc) {
  if (!doc.is_object()) return std::nullopt;
  auto java = doc.find("javaVersion");
  if (java == doc.end() || !java->is_object()) return std::nullopt;
  auto major = java->find("majorVersion");
  if (major == java->end() || !major->is_number_integer()) return std::nullopt;
  auto v = major->get<std::int64_t>();
  if (v <= 0 || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::optional<std::uint8_t> document_java_major(const LocalLaunchConfig &config) {
  if (config.document) return major_of(*config.document);
  auto text = util::read_file(config.version_json_path);
  if (!text) return std::nullopt;
  auto doc = json::parse_value(*text);
  if (!doc) return std::nullopt;
  return major_of(*doc);
}

// The instance's document: `known` when it still stands, else from its file.
StepResult<std::shared_ptr<const json::Value>>
forge_document(const fs::path &version_json, std::shared_ptr<const json::Value> known) {
  if (known) return known;
  auto text = util::read_file(version_json);
  if (!text)
    return std::unexpected("读取 Forge 版本元数据失败: " + util::io_error_text(text.error()));
  auto doc = json::parse_value(*text);
  if (!doc) return std::unexpected("解析 Forge 版本元数据失败: " + doc.error().to_string());
  return std::make_shared<const json::Value>(std::move(*doc));
}

// The instance's Forge document joined to the game's version by the inheritsFrom rule.
StepResult<loaders::Version> merge_forge_document(const fs::path &version_json,
                                                  std::shared_ptr<const json::Value> known,
                                                  const loaders::Version &version) {
  auto read = forge_document(version_json, std::move(known));
  if (!read) return std::unexpected(read.error());
  auto document = loaders::read_loader_document(**read, platform::path_to_utf8(version_json));
  if (!document) return std::unexpected("读取 Forge 版本元数据失败: " + document.error());
  return loaders::merge_loader_document(version, *document);
}

// Forge and NeoForge bring an installer, run before the game files.
bool has_installer(loaders::LoaderKind loader) {
  return loader == loaders::LoaderKind::Forge || loader == loaders::LoaderKind::NeoForge;
}

// One launch on its road: what the steps before have given, and the steps themselves. Each road
// below lists the steps it takes, in order; a step that fails ends the launch with its error.
class RoadRun {
public:
  using Step = StepResult<void> (RoadRun::*)();

  RoadRun(const LaunchPipelineInputs &in, const LaunchServices &s, LocalLaunchConfig config,
          LaunchRoad road)
      : in_(in), s_(s), config_(std::move(config)), record_(version_request_of(config_)),
        instance_document_(config_.document) {
    // A holding install marker means the stored documents are the ones it was written for, and
    // the arguments need nothing of the asset objects: the install scan reads their index itself.
    record_.prefer_stored = road == LaunchRoad::install_marker;
    record_.arguments_only = road == LaunchRoad::install_marker;
  }

  StepResult<void> run(std::initializer_list<Step> steps) {
    for (Step step : steps)
      if (auto done = (this->*step)(); !done) return done;
    return {};
  }

  // The road's opening lines.
  StepResult<void> announce_marker() {
    // The asset objects are checked from here on, beside the steps before the scan.
    asset_check_ = s_.files.start_asset_object_check(config_);
    notice("[LAUNCH] fast install cache ready: " +
           display(s_.files.install_cache_marker_path(config_)));
    return {};
  }
  StepResult<void> announce_warm_files() {
    notice("[LAUNCH] launch outputs ready without cache marker: " + display(config_.game_dir));
    set_up_network();
    return {};
  }

  // Java's major version, from the instance's document or the game's version.
  StepResult<void> java_major() {
    major_ = required_java_major(config_.minecraft_version, document_java_major(config_));
    report(stage::checking_loader, stage_progress::checking_loader,
           checking_loader_message(major_));
    return {};
  }

  // The warm roads: Java alone.
  StepResult<void> warm_java() {
    auto resolved =
        raced(in_, [&](std::stop_token st) { return s_.java.resolve_java_cli_path(major_, st); });
    if (!resolved) return std::unexpected(resolved.error());
    java_ = std::move(*resolved);
    mark(timing_step::resolve_java_cli_path);
    notice("[LAUNCH] skip loader/profile/client preflight with warm launch outputs: " +
           display(config_.game_dir));
    mark(timing_step::skip_loader_preflight_warm_outputs);
    return {};
  }

  // The cold roads: Java beside the libraries, then the loader's installer.
  StepResult<void> overlapped_preflight() {
    report(stage::checking_libraries, stage_progress::checking_libraries,
           std::string(stage_message::checking_libraries));
    overlap_.emplace(in_, s_, major_, config_);
    set_up_network();
    return take_java(overlap_->take_preflight());
  }
  StepResult<void> joint_preflight() {
    report(stage::checking_libraries, stage_progress::checking_libraries,
           std::string(stage_message::checking_libraries));
    set_up_network();
    return take_java(raced(in_, [&](std::stop_token st) {
      return s_.java.cold_preflight_parallel_downloads(major_, config_, st);
    }));
  }
  StepResult<void> loader_install() {
    auto forge = raced(
        in_, [&](std::stop_token st) { return s_.files.ensure_forge_install(config_, java_, st); });
    if (!forge) return std::unexpected(forge.error());
    // The Forge install may have written the instance's document anew.
    instance_document_.reset();
    mark(timing_step::ensure_profile_libraries);
    mark(timing_step::ensure_client_install);
    return {};
  }

  // The player identity.
  StepResult<void> player() {
    report(stage::authenticating, stage_progress::authenticating,
           std::string(stage_message::authenticating));
    if (in_.account_type == "official") {
      if (!in_.uuid || util::is_blank(*in_.uuid))
        return std::unexpected(std::string("正版账号缺少 UUID，请重新登录"));
      if (!in_.access_token || util::is_blank(*in_.access_token))
        return std::unexpected(std::string("正版账号登录状态已失效，请重新登录"));
      profile_.name = in_.username;
      profile_.uuid = *in_.uuid;
      profile_.access_token = *in_.access_token;
    } else {
      auto offline = raced(in_, [&](std::stop_token st) {
        return s_.metadata.authenticate_offline_player(in_.username, st);
      });
      if (!offline) return std::unexpected(offline.error());
      profile_ = std::move(*offline);
      profile_.access_token.reset();
    }
    mark(timing_step::authenticate_profile);
    return {};
  }

  // The version's metadata: the libraries are already there (warm) or were fetched in the
  // preflight (cold), then the complete version, the Forge document merged into it.
  StepResult<void> warm_metadata() {
    report(stage::resolving_metadata, stage_progress::resolving_metadata,
           std::string(stage_message::resolving_metadata));
    notice("[LAUNCH] skip metadata library prefetch with warm launch outputs: " +
           display(config_.game_dir));
    mark(timing_step::skip_metadata_libraries_warm_outputs);
    return take_version(fetched_metadata());
  }
  StepResult<void> cold_metadata() {
    report(stage::resolving_metadata, stage_progress::resolving_metadata,
           std::string(stage_message::resolving_metadata));
    notice("[LAUNCH] version metadata libraries already prefetched during cold "
           "preflight: " +
           display(config_.game_dir));
    mark(timing_step::skip_metadata_libraries_after_cold_preflight);
    return take_version(overlap_ ? overlap_->take_metadata() : fetched_metadata());
  }

  // The command line.
  StepResult<void> arguments() {
    const loaders::Version &version = version_->version();
    runtime_dir_ = s_.game.instance_runtime_dir(config_);
    LaunchVariableInputs variable_inputs{
        .player_name = profile_.name,
        .uuid = profile_.uuid,
        .access_token = profile_.access_token,
        .account_type = in_.account_type,
        .version_name = config_.version_name,
        .game_version = config_.minecraft_version,
        .game_dir = config_.game_dir,
        .runtime_dir = runtime_dir_,
        .class_path = build_class_path(version, config_.game_dir, config_.version_name,
                                       library_resolver(s_.files)),
    };
    arguments_ = build_launch_arguments(version, build_launch_variables(variable_inputs, version));
    mark(timing_step::build_launch_arguments);
    secret_ = profile_.access_token.value_or("");
    write_launch_preview(arguments_, version, config_.version_json_path, secret_);
    return {};
  }

  // The game files. A marker only says an earlier launch finished: files may have gone since, so
  // the quick scan confirms it, and a gap runs the full install.
  StepResult<void> files_on_marker() {
    report_installing();
    const bool whole = s_.files.warm_install_scan(config_, version_->version(), asset_check_.get(),
                                                  AssetObjects::unknown);
    // Its index is let go before an install may write it anew.
    asset_check_.reset();
    if (!whole) return full_install();
    notice("[LAUNCH] trust fast install cache after the quick install scan: " +
           display(config_.game_dir));
    mark(timing_step::skip_full_install_fast_cache);
    return {};
  }
  StepResult<void> files_on_warm_files() {
    report_installing();
    return files_unless_present();
  }
  // After the installer, which may have put the files in place.
  StepResult<void> files_after_installer() {
    report_installing();
    if (!s_.files.warm_launch_outputs_ready(config_)) return full_install();
    return files_unless_present();
  }
  StepResult<void> files_installed() {
    report_installing();
    return full_install();
  }
  // The overlapped road installs in any case: by now its own install may have made the outputs
  // ready.
  StepResult<void> files_overlapped() {
    report_installing();
    if (auto installed = overlap_->take_install(); !installed) return installed;
    return marker_after_install(overlap_->install_whole());
  }

  // The game: the last cancellation check, natives, the final arguments, the process, the
  // hand-over, and the wait for its end.
  StepResult<void> start_game() {
    if (in_.cancel_requested && in_.cancel_requested->load())
      return std::unexpected(std::string(launch_cancelled_text));
    report(stage::starting_process, stage_progress::starting_process,
           std::string(stage_message::starting_process));
    std::error_code ec;
    if (!fs::exists(java_, ec))
      return std::unexpected("Java 路径不存在，请先在启动配置中指定有效的 Java：" + display(java_));
    if (auto natives = s_.files.ensure_natives_ready(config_, version_->version()); !natives)
      return std::unexpected(natives.error());
    mark(timing_step::ensure_natives_ready);
    s_.game.finalize_launch_arguments(arguments_, config_, runtime_dir_, secret_);
    const auto executable = s_.java.prefer_javaw_executable(java_);
    auto process = raced(in_, [&](std::stop_token st) {
      return s_.game.start_java_process(arguments_, executable, config_.game_dir, st);
    });
    if (!process) return std::unexpected(process.error());
    mark(timing_step::spawn_java_process);
    // From here on another launch may start.
    auto hand_over = s_.game.hand_over_game(in_);
    report_stage(stage::launching, stage_progress::launching, stage_message::launching, false);
    if (in_.instance_id) s_.game.clear_active_launch(*in_.instance_id);
    return s_.game.wait_attached_game(std::move(*process), std::move(hand_over), in_);
  }

  bool loader_has_installer() const { return has_installer(config_.loader); }

private:
  // The complete version, and the Forge document merged into it. The answer is shared and
  // read-only: only the merge needs a copy of its own.
  struct Resolved {
    std::shared_ptr<const loaders::VersionQueryPart> answer;
    std::optional<loaders::Version> merged;
    const loaders::Version &version() const {
      return merged ? *merged : std::get<loaders::Version>(*answer);
    }
  };

  void report(std::string_view stage, std::uint8_t progress, std::string_view message) {
    report_stage(stage, progress, message, true);
  }
  void report_stage(std::string_view stage, std::uint8_t progress, std::string_view message,
                    bool can_cancel) {
    report_launch_progress(in_.app_handle.get(), in_.instance_id, in_.instance_name, stage,
                           progress, message, can_cancel, false);
  }
  void mark(std::string_view step) {
    if (in_.timer) mark_launch_timing(*in_.timer, step);
  }
  void report_installing() {
    report(stage::installing, stage_progress::installing, std::string(stage_message::installing));
  }

  // Run beside the next steps, so the first request does not wait for the network client's
  // set-up. Started after the cold road's own threads: loading the TLS library holds the
  // loader's lock, which a new thread waits for. The marker road makes no request.
  void set_up_network() {
    try {
      network_setup_ = std::jthread([&files = s_.files] { files.prepare_network(); });
    } catch (const std::system_error &) {
      // No thread for it: the first request sets the client up itself.
    }
  }

  StepResult<void> take_java(StepResult<fs::path> resolved) {
    if (!resolved) return std::unexpected(resolved.error());
    java_ = std::move(*resolved);
    mark(timing_step::cold_preflight_parallel_downloads);
    mark(timing_step::cold_preflight_java_ready);
    return {};
  }

  StepResult<std::shared_ptr<const loaders::VersionQueryPart>> fetched_metadata() {
    return raced(
        in_, [&](std::stop_token st) { return s_.metadata.get_complete_metadata(record_, st); });
  }
  StepResult<Resolved>
  resolved(const StepResult<std::shared_ptr<const loaders::VersionQueryPart>> &answer) {
    if (!answer) return std::unexpected(answer.error());
    const auto *whole = std::get_if<loaders::Version>(answer->get());
    if (!whole) return std::unexpected("启动元数据类型异常: " + loaders::debug_text(**answer));
    Resolved out{*answer, std::nullopt};
    if (config_.loader == loaders::LoaderKind::Forge) {
      auto merged = merge_forge_document(config_.version_json_path, instance_document_, *whole);
      if (!merged) return std::unexpected(merged.error());
      out.merged = std::move(*merged);
    }
    return out;
  }
  StepResult<void>
  take_version(const StepResult<std::shared_ptr<const loaders::VersionQueryPart>> &answer) {
    if (answer) mark(timing_step::get_complete_metadata);
    auto version = resolved(answer);
    if (!version) return std::unexpected(version.error());
    version_ = std::move(*version);
    return {};
  }

  // Warm files: the quick scan, and on a gap the full install.
  StepResult<void> files_unless_present() {
    if (!s_.files.warm_install_scan(config_, version_->version(), nullptr, AssetObjects::unknown))
      return full_install();
    notice("[LAUNCH] skip full install check with warm launch files: " + display(config_.game_dir));
    if (auto written = s_.files.write_install_cache_marker(config_); !written)
      return std::unexpected(written.error());
    mark(timing_step::skip_full_install_warm_files);
    return {};
  }

  StepResult<void> full_install() {
    // The version of the marker road lacks the asset objects: the install gets the whole one.
    std::optional<Resolved> complete;
    if (record_.arguments_only) {
      record_.arguments_only = false;
      auto whole = resolved(fetched_metadata());
      if (!whole) return std::unexpected(whole.error());
      complete = std::move(*whole);
    }
    const loaders::Version &version = complete ? complete->version() : version_->version();
    auto installed = raced(in_, [&](std::stop_token st) {
      return s_.files.install_game_files(record_, version, install::InstallScope::everything, st);
    });
    if (!installed) return installed;
    return marker_after_install(
        s_.files.warm_install_scan(config_, version, nullptr, AssetObjects::installed));
  }

  // The marker stands only beside a whole install; what the installer could not put in place
  // (a file with no address) leaves it out, and the next launch looks again.
  StepResult<void> marker_after_install(bool whole) {
    if (whole)
      if (auto written = s_.files.write_install_cache_marker(config_); !written)
        return std::unexpected(written.error());
    mark(timing_step::version_install_and_cache_write);
    return {};
  }

  const LaunchPipelineInputs &in_;
  const LaunchServices &s_;
  const LocalLaunchConfig config_;
  loaders::VersionRequest record_;
  // The instance's document as the configuration read it, while nothing may have rewritten it.
  std::shared_ptr<const json::Value> instance_document_;
  std::unique_ptr<AssetObjectCheck> asset_check_;
  std::uint8_t major_ = 0;
  fs::path java_;
  install::PlayerProfile profile_;
  std::optional<Resolved> version_;
  fs::path runtime_dir_;
  std::vector<std::string> arguments_;
  std::string secret_;
  // Joined when the launch ends (long after it is done).
  std::jthread network_setup_;
  // Last: the road's threads are joined before anything they read goes.
  std::optional<OverlappedColdRoad> overlap_;
};

using R = RoadRun;

// The roads, each its steps in order.
StepResult<void> install_marker_road(RoadRun &r) {
  return r.run({&R::announce_marker, &R::java_major, &R::warm_java, &R::player, &R::warm_metadata,
                &R::arguments, &R::files_on_marker, &R::start_game});
}

StepResult<void> warm_files_road(RoadRun &r) {
  return r.run({&R::announce_warm_files, &R::java_major, &R::warm_java, &R::player,
                &R::warm_metadata, &R::arguments, &R::files_on_warm_files, &R::start_game});
}

StepResult<void> cold_overlapped_road(RoadRun &r) {
  return r.run({&R::java_major, &R::overlapped_preflight, &R::loader_install, &R::player,
                &R::cold_metadata, &R::arguments, &R::files_overlapped, &R::start_game});
}

StepResult<void> cold_installer_road(RoadRun &r) {
  return r.run({&R::java_major, &R::joint_preflight, &R::loader_install, &R::player,
                &R::cold_metadata, &R::arguments, &R::files_after_installer, &R::start_game});
}

// The cold road of the loader's kind, with no quick scan in place of the install.
StepResult<void> forced_road(RoadRun &r) {
  if (!r.loader_has_installer()) return cold_overlapped_road(r);
  return r.run({&R::java_major, &R::joint_preflight, &R::loader_install, &R::player,
                &R::cold_metadata, &R::arguments, &R::files_installed, &R::start_game});
}

StepResult<void> run(const LaunchPipelineInputs &in, const LaunchServices &s) {
  auto config_result = raced(in, [&](std::stop_token st) {
    return s.metadata.build_local_launch_config(in.instance_id, in.instance_name, st);
  });
  if (!config_result) return std::unexpected(config_result.error());
  LocalLaunchConfig config = std::move(*config_result);
  notice("[LAUNCH] instance=" + in.instance_name + " loader=" + loaders::debug_text(config.loader) +
         " loader_version=" + config.loader_version + " mc=" + config.minecraft_version +
         " game_dir=" + display(config.game_dir));
  if (in.timer) mark_launch_timing(*in.timer, timing_step::build_local_launch_config);

  LaunchRoadFacts facts{.forced = platform::env_var("LAUNCHER_FORCE_INSTALL_CHECK").has_value(),
                        .loader_has_installer = has_installer(config.loader)};
  facts.files_present = !facts.forced && s.files.warm_launch_outputs_ready(config);
  if (facts.files_present)
    if (auto expected = s.files.install_cache_marker_text(config)) {
      auto actual = util::read_file(s.files.install_cache_marker_path(config));
      facts.marker_matches = actual && *actual == *expected;
    }
  const LaunchRoad road = choose_launch_road(facts);
  emit_launch_event(RoadChosen{road});

  RoadRun on_road(in, s, std::move(config), road);
  switch (road) {
  case LaunchRoad::install_marker:
    return install_marker_road(on_road);
  case LaunchRoad::warm_files:
    return warm_files_road(on_road);
  case LaunchRoad::cold_overlapped:
    return cold_overlapped_road(on_road);
  case LaunchRoad::cold_installer:
    return cold_installer_road(on_road);
  case LaunchRoad::forced:
    return forced_road(on_road);
  }
  return std::unexpected(std::string("unknown launch road"));
}

} // namespace

loaders::VersionRequest version_request_of(const LocalLaunchConfig &config) {
  loaders::VersionRequest record;
  record.name = config.version_name;
  record.loader = config.loader;
  record.loader_version = config.loader_version;
  record.game_version = config.minecraft_version;
  record.game_dir = config.game_dir;
  return record;
}

std::uint8_t required_java_major(std::string_view minecraft_version,
                                 std::optional<std::uint8_t> document_major) {
  if (document_major) return *document_major;
  std::string_view pieces[3];
  std::size_t count = 0;
  for (std::size_t start = 0; count < 3;) {
    auto dot = minecraft_version.find('.', start);
    pieces[count++] = minecraft_version.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto first = count > 0 ? whole_number(pieces[0]) : std::nullopt;
  if (first && *first >= 2) return 21;
  // Pre-releases and release candidates ("1.21-pre1", "1.20.5-rc1") count by their digits.
  auto minor = count > 1 ? leading_number(pieces[1]).value_or(0) : 0;
  if (minor >= 21) return 21;
  auto patch = count > 2 ? leading_number(pieces[2]) : std::nullopt;
  if (minor == 20 && patch && *patch >= 5) return 21;
  if (minor >= 17) return 17;
  return 8;
}

StepResult<void> run_launch_pipeline(const LaunchPipelineInputs &inputs,
                                     const LaunchServices &services) {
  auto result = run(inputs, services);
  // The access token belongs in the game's arguments only, never in an error text.
  if (!result && inputs.access_token && !inputs.access_token->empty()) {
    auto &text = result.error();
    for (auto at = text.find(*inputs.access_token); at != std::string::npos;
         at = text.find(*inputs.access_token, at + 3))
      text.replace(at, inputs.access_token->size(), "***");
  }
  return result;
}

} // namespace corvane::launch

// The launch pipeline: configuration, warm state, Java and loader files, player, metadata,
// arguments, game files, natives, the game process and the wait for its end.
#include "launch/launch_pipeline.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/instance_dirs.h"
#include "launch/active_launch.h"
#include "launch/launch_arguments.h"
#include "launch/launch_progress.h"
#include "loaders/loader_document.h"
#include "platform/links.h"
#include "platform/platform.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path &p) { return util::path_to_utf8(p); }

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
  auto document = loaders::read_loader_document(**read, util::path_to_utf8(version_json));
  if (!document) return std::unexpected("读取 Forge 版本元数据失败: " + document.error());
  return loaders::merge_loader_document(version, *document);
}

// The request for the complete version data of the instance.
loaders::VersionRequest version_request_of(const LocalLaunchConfig &config) {
  loaders::VersionRequest record;
  record.name = config.version_name;
  record.loader = config.loader;
  record.loader_version = config.loader_version;
  record.game_version = config.minecraft_version;
  record.game_dir = config.game_dir;
  return record;
}

// Removes what `dir` holds, never following a link; the folder itself stays.
void empty_folder(const fs::path &dir) {
  auto listing = platform::list_directory(dir);
  if (!listing) return;
  for (const auto &entry : *listing)
    (void)platform::remove_tree_no_follow(entry.path);
}

// The cold road of a loader without an installer: Java, the libraries ahead, the complete metadata
// and then the game files wait on nothing of one another, so they all start at once. The pipeline
// takes each result where the one-after-another road waited for it, so its timing lines keep
// their names and order. Leaving early (a failure taken first) stops and joins what still runs.
// The quick scan that decides the marker follows the install at once: nothing the pipeline does
// before it takes the result touches the game files, and Java may still be on its way.
class ColdOverlap {
public:
  using Answer = std::shared_ptr<const loaders::VersionQueryPart>;

  ColdOverlap(const LaunchPipelineInputs &in, const PipelineSteps &s, std::uint8_t major,
              const LocalLaunchConfig &config)
      : record_(version_request_of(config)) {
    libraries_seen_ = libraries_.get_future();
    java_seen_ = java_.get_future();
    metadata_seen_ = metadata_.get_future().share();
    install_seen_ = install_.get_future();
    auto raced_here = [this, &in](auto &&step) {
      return race_launch_cancel(in.cancel, stop_.get_token(), std::forward<decltype(step)>(step));
    };
    java_thread_ = std::jthread([this, &s, major, raced_here] {
      auto java =
          raced_here([&](std::stop_token st) { return s.resolve_java_cli_path(major, st); });
      if (!java) note_failure(java.error());
      java_.set_value(std::move(java));
    });
    assets_seen_ = assets_.get_future();
    metadata_thread_ = std::jthread([this, &s, raced_here, metadata = metadata_seen_] {
      metadata_.set_value(
          raced_here([&](std::stop_token st) { return s.get_complete_metadata(record_, st); }));
      // The asset objects, the bulk of a first install, start as soon as the metadata names
      // them. Their failure is the install's, taken where the install's result is: the libraries
      // ahead go on, and fail with their own text first.
      const auto &answer = metadata.get();
      const loaders::Version *version =
          answer ? std::get_if<loaders::Version>(answer->get()) : nullptr;
      EarlyAssets early;
      if (version && fetches_objects_ahead(s, *version) && !stop_.stop_requested()) {
        early.ran = true;
        early.into_empty_folder = !config::dir_has_entries(objects_folder());
        early.result = raced_here(
            [&](std::stop_token st) { return s.install_asset_objects(record_, *version, st); });
      }
      assets_.set_value(std::move(early));
    });
    files_thread_ = std::jthread([this, &s, &config, raced_here, metadata = metadata_seen_] {
      auto libraries = raced_here(
          [&](std::stop_token st) { return s.predownload_version_libraries(config, st); });
      const bool libraries_ok = libraries.has_value();
      if (!libraries_ok) {
        note_failure(libraries.error());
        // The objects fetched ahead go with the launch that failed before its install, so the
        // next launch finds the folders as this one did and takes the same road.
        if (const EarlyAssets early = assets_seen_.get(); early.ran && early.into_empty_folder)
          empty_folder(objects_folder());
        libraries_.set_value(std::move(libraries));
        install_.set_value(std::unexpected(std::string(launch_cancelled_text)));
        return;
      }
      libraries_.set_value(std::move(libraries));
      const auto &answer = metadata.get();
      const loaders::Version *version =
          answer ? std::get_if<loaders::Version>(answer->get()) : nullptr;
      // Without the libraries or the metadata the pipeline ends on that failure first and never
      // takes this result.
      if (!version || stop_.stop_requested()) {
        install_.set_value(std::unexpected(std::string(launch_cancelled_text)));
        return;
      }
      // The rest of the install writes none of the objects' files, so it runs beside them; their
      // failure comes first, as the whole install's would.
      const bool objects_ahead = fetches_objects_ahead(s, *version);
      const auto scope = objects_ahead ? install::InstallScope::all_but_asset_objects
                                       : install::InstallScope::everything;
      auto installed = raced_here(
          [&](std::stop_token st) { return s.install_game_files(record_, *version, scope, st); });
      if (objects_ahead) {
        const EarlyAssets early = assets_seen_.get();
        if (!early.ran)
          installed = std::unexpected(std::string(launch_cancelled_text));
        else if (!early.result)
          installed = early.result;
      }
      if (installed && !stop_.stop_requested())
        whole_ = s.warm_install_scan(config, *version, nullptr, AssetObjects::installed);
      install_.set_value(std::move(installed));
    });
  }

  ColdOverlap(const ColdOverlap &) = delete;
  ColdOverlap &operator=(const ColdOverlap &) = delete;

  ~ColdOverlap() {
    stop_.request_stop();
    files_thread_.join();
    metadata_thread_.join();
    java_thread_.join();
  }

  // The Java executable once the libraries are there too; as with the two side by side, the
  // first of them to fail stops the other and is the result.
  StepResult<std::filesystem::path> take_preflight() {
    auto libraries = libraries_seen_.get();
    auto java = java_seen_.get();
    {
      std::lock_guard guard(failure_lock_);
      if (first_failure_) return std::unexpected(*first_failure_);
    }
    return java;
  }
  const StepResult<Answer> &take_metadata() { return metadata_seen_.get(); }
  StepResult<void> take_install() { return install_seen_.get(); }
  // After take_install: whether the quick scan found the install whole.
  bool install_whole() const { return whole_; }

private:
  static bool fetches_objects_ahead(const PipelineSteps &s, const loaders::Version &version) {
    return s.install_asset_objects && version.assets;
  }

  void note_failure(const std::string &error) {
    std::lock_guard guard(failure_lock_);
    if (!first_failure_) first_failure_ = error;
    stop_.request_stop();
  }

  // The asset objects fetched ahead: whether they were, into a folder that held nothing yet,
  // and how that ended.
  struct EarlyAssets {
    bool ran = false;
    bool into_empty_folder = false;
    StepResult<void> result;
  };

  std::filesystem::path objects_folder() const { return record_.game_dir / "assets" / "objects"; }

  loaders::VersionRequest record_;
  std::stop_source stop_;
  std::mutex failure_lock_;
  std::optional<std::string> first_failure_;
  bool whole_ = false; // set before the install's result, read after it
  std::promise<StepResult<void>> libraries_;
  std::promise<StepResult<std::filesystem::path>> java_;
  std::promise<StepResult<Answer>> metadata_;
  std::promise<StepResult<void>> install_;
  std::promise<EarlyAssets> assets_;
  std::future<EarlyAssets> assets_seen_;
  std::future<StepResult<void>> libraries_seen_;
  std::future<StepResult<std::filesystem::path>> java_seen_;
  std::shared_future<StepResult<Answer>> metadata_seen_;
  std::future<StepResult<void>> install_seen_;
  // Last: they are joined before anything above goes.
  std::jthread java_thread_, metadata_thread_, files_thread_;
};

StepResult<void> run(const LaunchPipelineInputs &in, const PipelineSteps &s) {
  using loaders::LoaderKind;
  auto report = [&](std::string_view stage, std::uint8_t progress, std::string message) {
    s.report_launch_progress(stage, progress, std::move(message), true);
  };

  // 1. Configuration.
  auto config_result = raced(in, [&](std::stop_token st) {
    return s.build_local_launch_config(in.instance_id, in.instance_name, st);
  });
  if (!config_result) return std::unexpected(config_result.error());
  const LocalLaunchConfig config = std::move(*config_result);
  const auto &game_dir = config.game_dir;
  util::print_out("[LAUNCH] instance=" + in.instance_name + " loader=" +
                  loaders::debug_text(config.loader) + " loader_version=" + config.loader_version +
                  " mc=" + config.minecraft_version + " game_dir=" + display(game_dir));
  s.mark_launch_timing("build_local_launch_config");

  // 2, 3. Force flag, warm state and cache marker.
  const bool force = platform::env_var("LAUNCHER_FORCE_INSTALL_CHECK").has_value();
  bool warm = !force && s.warm_launch_outputs_ready(config);
  bool marker_valid = false;
  fs::path marker_path;
  if (!force && s.warm_launch_outputs_ready(config)) {
    if (auto expected = s.install_cache_marker_text(config)) {
      marker_path = s.install_cache_marker_path(config);
      auto actual = util::read_file(marker_path);
      marker_valid = actual && *actual == *expected;
    }
  }
  // On the marker the asset objects are checked from here on, beside the steps before the scan.
  std::unique_ptr<AssetObjectCheck> asset_check;
  if (marker_valid && s.start_asset_object_check) asset_check = s.start_asset_object_check(config);
  if (marker_valid) {
    warm = true;
    util::print_out("[LAUNCH] fast install cache ready: " + display(marker_path));
  } else if (warm) {
    util::print_out("[LAUNCH] launch outputs ready without cache marker: " + display(game_dir));
  }
  // Joined when the launch ends (long after it is done). Started after the cold road's own
  // threads: loading the TLS library holds the loader's lock, which a new thread waits for.
  std::jthread network_setup;
  auto set_up_network = [&] {
    if (marker_valid || !s.prepare_network) return;
    try {
      network_setup = std::jthread(s.prepare_network);
    } catch (const std::system_error &) {
      // No thread for it: the first request sets the client up itself.
    }
  };
  if (warm) set_up_network();

  // 4, 5. Java major.
  const std::uint8_t major =
      required_java_major(config.minecraft_version, document_java_major(config));
  report(stage::checking_loader, stage_progress::checking_loader, checking_loader_message(major));

  // 6. Java and loader files.
  fs::path java;
  // The instance's document as the configuration read it, while nothing may have rewritten it.
  std::shared_ptr<const json::Value> instance_document = config.document;
  std::optional<ColdOverlap> overlap;
  if (warm) {
    auto resolved =
        raced(in, [&](std::stop_token st) { return s.resolve_java_cli_path(major, st); });
    if (!resolved) return std::unexpected(resolved.error());
    java = std::move(*resolved);
    s.mark_launch_timing("resolve_java_cli_path");
    util::print_out("[LAUNCH] skip loader/profile/client preflight with warm launch outputs: " +
                    display(game_dir));
    s.mark_launch_timing("skip_loader_preflight_warm_outputs");
  } else {
    report(stage::checking_libraries, stage_progress::checking_libraries,
           std::string(stage_message::checking_libraries));
    if (s.predownload_version_libraries && config.loader != LoaderKind::Forge &&
        config.loader != LoaderKind::NeoForge) {
      overlap.emplace(in, s, major, config);
      set_up_network();
      auto resolved = overlap->take_preflight();
      if (!resolved) return std::unexpected(resolved.error());
      java = std::move(*resolved);
    } else {
      set_up_network();
      auto resolved = raced(in, [&](std::stop_token st) {
        return s.cold_preflight_parallel_downloads(major, config, st);
      });
      if (!resolved) return std::unexpected(resolved.error());
      java = std::move(*resolved);
    }
    s.mark_launch_timing("cold_preflight_parallel_downloads");
    s.mark_launch_timing("cold_preflight_java_ready");
    auto forge =
        raced(in, [&](std::stop_token st) { return s.ensure_forge_install(config, java, st); });
    if (!forge) return std::unexpected(forge.error());
    // The Forge install may have written the instance's document anew.
    instance_document.reset();
    s.mark_launch_timing("ensure_profile_libraries");
    s.mark_launch_timing("ensure_client_install");
  }

  // 7. Player identity.
  report(stage::authenticating, stage_progress::authenticating,
         std::string(stage_message::authenticating));
  install::PlayerProfile profile;
  if (in.account_type == "official") {
    if (!in.uuid || util::is_blank(*in.uuid))
      return std::unexpected(std::string("正版账号缺少 UUID，请重新登录"));
    if (!in.access_token || util::is_blank(*in.access_token))
      return std::unexpected(std::string("正版账号登录状态已失效，请重新登录"));
    profile.name = in.username;
    profile.uuid = *in.uuid;
    profile.access_token = *in.access_token;
  } else {
    auto offline = raced(
        in, [&](std::stop_token st) { return s.authenticate_offline_player(in.username, st); });
    if (!offline) return std::unexpected(offline.error());
    profile = std::move(*offline);
    profile.access_token.reset();
  }
  s.mark_launch_timing("authenticate_profile");

  // 8. Version record.
  loaders::VersionRequest record = version_request_of(config);
  // A holding install marker means the stored documents are the ones it was written for, and
  // the arguments need nothing of the asset objects: the install scan reads their index itself.
  record.prefer_stored = marker_valid;
  record.arguments_only = marker_valid && !force;
  report(stage::resolving_metadata, stage_progress::resolving_metadata,
         std::string(stage_message::resolving_metadata));
  if (warm) {
    util::print_out("[LAUNCH] skip metadata library prefetch with warm launch outputs: " +
                    display(game_dir));
    s.mark_launch_timing("skip_metadata_libraries_warm_outputs");
  } else {
    util::print_out("[LAUNCH] version metadata libraries already prefetched during cold "
                    "preflight: " +
                    display(game_dir));
    s.mark_launch_timing("skip_metadata_libraries_after_cold_preflight");
  }

  // 10, 11. Complete version, and the Forge document merged into it. The answer is shared and
  // read-only: only the merge needs a copy of its own.
  struct Resolved {
    std::shared_ptr<const loaders::VersionQueryPart> answer;
    std::optional<loaders::Version> merged;
    const loaders::Version &version() const {
      return merged ? *merged : std::get<loaders::Version>(*answer);
    }
  };
  auto resolve = [&](const StepResult<std::shared_ptr<const loaders::VersionQueryPart>> &answer,
                     bool marked) -> StepResult<Resolved> {
    if (!answer) return std::unexpected(answer.error());
    if (marked) s.mark_launch_timing("get_complete_metadata");
    const auto *whole = std::get_if<loaders::Version>(answer->get());
    if (!whole) return std::unexpected("启动元数据类型异常: " + loaders::debug_text(**answer));
    Resolved out{*answer, std::nullopt};
    if (config.loader == LoaderKind::Forge) {
      auto merged = merge_forge_document(config.version_json_path, instance_document, *whole);
      if (!merged) return std::unexpected(merged.error());
      out.merged = std::move(*merged);
    }
    return out;
  };
  auto resolved_version = resolve(
      overlap ? overlap->take_metadata()
              : raced(in, [&](std::stop_token st) { return s.get_complete_metadata(record, st); }),
      true);
  if (!resolved_version) return std::unexpected(resolved_version.error());
  const loaders::Version &version = resolved_version->version();

  // 12. Arguments.
  const auto runtime_dir = s.instance_runtime_dir(config);
  LaunchVariableInputs variable_inputs{
      .player_name = profile.name,
      .uuid = profile.uuid,
      .access_token = profile.access_token,
      .account_type = in.account_type,
      .version_name = config.version_name,
      .game_version = config.minecraft_version,
      .game_dir = game_dir,
      .runtime_dir = runtime_dir,
      .class_path =
          build_class_path(version, game_dir, config.version_name, s.resolve_library_file),
  };
  auto arguments =
      build_launch_arguments(version, build_launch_variables(variable_inputs, version));
  s.mark_launch_timing("build_launch_arguments");
  const std::string secret = profile.access_token.value_or("");
  write_launch_preview(arguments, version, config.version_json_path, secret);

  // 13. Game files.
  report(stage::installing, stage_progress::installing, std::string(stage_message::installing));
  // A marker only says an earlier launch finished: files may have gone since, so the quick
  // scan confirms it, and a gap runs the full install.
  bool full_install = true;
  // (The overlapped cold road installs in any case: by now its own install may have made the
  // outputs ready.)
  const bool whole = !overlap && !force && (marker_valid || s.warm_launch_outputs_ready(config)) &&
                     s.warm_install_scan(config, version, asset_check.get(), AssetObjects::unknown);
  // Its index is let go before an install may write it anew.
  asset_check.reset();
  if (whole) {
    full_install = false;
    if (marker_valid) {
      util::print_out("[LAUNCH] trust fast install cache after the quick install scan: " +
                      display(game_dir));
      s.mark_launch_timing("skip_full_install_fast_cache");
    } else {
      util::print_out("[LAUNCH] skip full install check with warm launch files: " +
                      display(game_dir));
      if (auto written = s.write_install_cache_marker(config); !written)
        return std::unexpected(written.error());
      s.mark_launch_timing("skip_full_install_warm_files");
    }
  }
  if (full_install) {
    // The version of the marker road lacks the asset objects: the install gets the whole one.
    std::optional<Resolved> complete;
    if (record.arguments_only) {
      record.arguments_only = false;
      auto whole = resolve(
          raced(in, [&](std::stop_token st) { return s.get_complete_metadata(record, st); }),
          false);
      if (!whole) return std::unexpected(whole.error());
      complete = std::move(*whole);
    }
    const loaders::Version &install_version = complete ? complete->version() : version;
    auto installed = overlap ? overlap->take_install() : raced(in, [&](std::stop_token st) {
      return s.install_game_files(record, install_version, install::InstallScope::everything, st);
    });
    if (!installed) return std::unexpected(installed.error());
    // The marker stands only beside a whole install; what the installer could not put in place
    // (a file with no address) leaves it out, and the next launch looks again.
    if (overlap ? overlap->install_whole()
                : s.warm_install_scan(config, install_version, nullptr,
                                      AssetObjects::installed)) {
      if (auto written = s.write_install_cache_marker(config); !written)
        return std::unexpected(written.error());
    }
    s.mark_launch_timing("version_install_and_cache_write");
  }

  // 14. Last cancellation check.
  if (in.cancel_requested && in.cancel_requested->load())
    return std::unexpected(std::string(launch_cancelled_text));

  // 15. The Java program.
  report(stage::starting_process, stage_progress::starting_process,
         std::string(stage_message::starting_process));
  std::error_code ec;
  if (!fs::exists(java, ec))
    return std::unexpected("Java 路径不存在，请先在启动配置中指定有效的 Java：" + display(java));

  // 16, 17. Natives, then the final arguments.
  if (auto natives = s.ensure_natives_ready(config, version); !natives)
    return std::unexpected(natives.error());
  s.mark_launch_timing("ensure_natives_ready");
  s.finalize_launch_arguments(arguments, config, runtime_dir, secret);

  // 18. Start.
  const auto executable = s.prefer_javaw_executable(java);
  auto process = raced(in, [&](std::stop_token st) {
    return s.start_java_process(arguments, executable, game_dir, st);
  });
  if (!process) return std::unexpected(process.error());
  s.mark_launch_timing("spawn_java_process");

  // 19. Hand-over: from here on another launch may start.
  auto hand_over = s.hand_over_game(in);
  s.report_launch_progress(stage::launching, stage_progress::launching,
                           std::string(stage_message::launching), false);
  if (in.instance_id) s.clear_active_launch(*in.instance_id);

  // 20. The game run, waited for here.
  return s.wait_attached_game(std::move(*process), std::move(hand_over), in);
}

} // namespace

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
                                     const PipelineSteps &steps) {
  auto result = run(inputs, steps);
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

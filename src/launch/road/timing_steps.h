// The names of the steps in the "[LAUNCH TIMING]" lines, written once for the pipeline and the
// tests that read those lines.
#pragma once

#include <string_view>

namespace corvane::launch::timing_step {

inline constexpr std::string_view build_local_launch_config = "build_local_launch_config";
// The warm roads: Java alone, no loader preflight.
inline constexpr std::string_view resolve_java_cli_path = "resolve_java_cli_path";
inline constexpr std::string_view skip_loader_preflight_warm_outputs =
    "skip_loader_preflight_warm_outputs";
// The cold roads: Java and the libraries, then the loader's installer.
inline constexpr std::string_view cold_preflight_parallel_downloads =
    "cold_preflight_parallel_downloads";
inline constexpr std::string_view cold_preflight_java_ready = "cold_preflight_java_ready";
inline constexpr std::string_view ensure_profile_libraries = "ensure_profile_libraries";
inline constexpr std::string_view ensure_client_install = "ensure_client_install";
inline constexpr std::string_view authenticate_profile = "authenticate_profile";
inline constexpr std::string_view skip_metadata_libraries_warm_outputs =
    "skip_metadata_libraries_warm_outputs";
inline constexpr std::string_view skip_metadata_libraries_after_cold_preflight =
    "skip_metadata_libraries_after_cold_preflight";
inline constexpr std::string_view get_complete_metadata = "get_complete_metadata";
inline constexpr std::string_view build_launch_arguments = "build_launch_arguments";
// How the game files were settled: on the marker, on warm files, or by the full install.
inline constexpr std::string_view skip_full_install_fast_cache = "skip_full_install_fast_cache";
inline constexpr std::string_view skip_full_install_warm_files = "skip_full_install_warm_files";
inline constexpr std::string_view version_install_and_cache_write =
    "version_install_and_cache_write";
inline constexpr std::string_view ensure_natives_ready = "ensure_natives_ready";
inline constexpr std::string_view spawn_java_process = "spawn_java_process";

// The marks of a cold road, in order, however much of its work overlaps.
inline constexpr std::string_view cold_road[] = {build_local_launch_config,
                                                 cold_preflight_parallel_downloads,
                                                 cold_preflight_java_ready,
                                                 ensure_profile_libraries,
                                                 ensure_client_install,
                                                 authenticate_profile,
                                                 skip_metadata_libraries_after_cold_preflight,
                                                 get_complete_metadata,
                                                 build_launch_arguments,
                                                 version_install_and_cache_write,
                                                 ensure_natives_ready,
                                                 spawn_java_process};

} // namespace corvane::launch::timing_step

// Downloading a Java runtime of one distribution and major version into the runtimes folder.
// The archive goes to a temporary file and is unpacked into a temporary folder beside the
// install folder; only a complete runtime replaces what was installed before.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "install/events.h"
#include "install/java_distribution.h"
#include "install/java_errors.h"

namespace corvane::install {

// The most bytes a runtime archive may have (runtimes are some 50 MB).
inline constexpr std::uint64_t max_runtime_archive_size = 1ULL << 30; // 1 GiB

// Folders of unfinished downloads in the runtimes folder start with this; searches skip them.
// Each download first removes those that no running download fills (left by killed launchers).
inline constexpr std::string_view runtime_staging_prefix = ".partial-";
bool is_runtime_staging_name(std::string_view name);

// Installs the runtime for `target` (its archive: a ZIP on Windows, a tar.gz elsewhere) into
// runtime_install_folder(runtimes_folder, distribution, version) and returns the absolute path
// of its java executable: bin/{java} of the archive's one top folder. The archive must match the
// SHA-256 (and the size, where published) that its distribution publishes; one without a
// published SHA-256 is not fetched. Its runtime must be one of at least `version`, by its release
// file or, without one, by "-version" within `probe_time_limit` (a runtime of another system
// without one is taken as it is). `runtimes_folder` must exist. Nothing is sent without
// `events`; a stop request ends the download or the extraction. Whatever fails leaves the old
// install and no file of the attempt.
std::expected<std::filesystem::path, JreDownloadError>
download_java_runtime(const platform::TargetPlatform &target,
                      const std::filesystem::path &runtimes_folder, JavaDistribution distribution,
                      std::uint8_t version, const EventSender *events = nullptr,
                      std::stop_token stop = {},
                      std::chrono::milliseconds probe_time_limit = std::chrono::seconds(60));
// The same for the machine's own platform.
std::expected<std::filesystem::path, JreDownloadError>
download_java_runtime(const std::filesystem::path &runtimes_folder, JavaDistribution distribution,
                      std::uint8_t version, const EventSender *events = nullptr,
                      std::stop_token stop = {});

} // namespace corvane::install

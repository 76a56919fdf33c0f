// Finding the Java executable a game is started with: the process-wide table of settled paths,
// the per-version cache file, the Java installations of the machine (each known by its runtime's
// release file, or else probed with "-version"), and finally a downloaded Temurin runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/launcher_dirs.h"
#include "platform/target.h"

namespace corvane::install {

// Where a resolution looks besides the runtimes folder. default_java_search_sources() reads the
// configuration, the environment and the system; tests give their own.
struct JavaSearchSources {
  // The configured Java executable (java.jvm_path); nullopt or an empty text for none.
  std::function<std::optional<std::string>()> configured_path;
  // The ProgramFiles and ProgramFiles(x86) folders; unset, empty or relative ones are skipped.
  std::optional<std::string> program_files;
  std::optional<std::string> program_files_x86;
  // Folders each of whose entries may be a runtime with bin/java (here /usr/lib/jvm).
  std::vector<std::filesystem::path> jvm_folders;
  // The PATH value searched for java (empty and relative entries are skipped).
  std::string path_list;
  // The platform whose program names are looked for; the machine's own when null.
  const platform::TargetPlatform *target = nullptr;
  // A probe still running after this is ended and its candidate skipped.
  std::chrono::milliseconds probe_time_limit{10000};
};

JavaSearchSources default_java_search_sources();

// A Java of at least `major` (or the one settled on for `major` before): its absolute path, or
// the error text. Prints its "[LAUNCH]" lines. Blocks while it probes and downloads; a stop
// request ends it with the "Operation cancelled" text.
std::expected<std::filesystem::path, std::string>
resolve_java_cli_path(std::uint8_t major, const config::LauncherDirs &dirs,
                      std::stop_token stop = {});
std::expected<std::filesystem::path, std::string>
resolve_java_cli_path(std::uint8_t major, const config::LauncherDirs &dirs,
                      const JavaSearchSources &sources, std::stop_token stop = {});

// The windowless sibling of a java executable when it exists, else the path itself.
std::filesystem::path prefer_javaw_executable(const std::filesystem::path &path);
std::filesystem::path prefer_javaw_executable(const std::filesystem::path &path,
                                              const platform::TargetPlatform &target);

// {local_cache_folder}/launch/java-{major}.path
std::filesystem::path java_path_cache_file(std::uint8_t major, const config::LauncherDirs &dirs);

// The runtimes folder: {roaming_data_folder}/runtimes.
std::filesystem::path java_runtimes_folder(const config::LauncherDirs &dirs);

// Puts the path into the table under `major` and writes the cache file; failures are printed.
void remember_java_path(std::uint8_t major, const std::filesystem::path &path,
                        const config::LauncherDirs &dirs);

// Appends every java (and javaw) executable found below `folder`, depth first in listing order.
// Folder links are followed, but never into a folder already visited; unfinished runtime
// downloads are skipped.
void find_java_executables(const std::filesystem::path &folder,
                           std::vector<std::filesystem::path> &out,
                           const platform::TargetPlatform &target = platform::host_target());

// Appends `path` when it exists and the list holds no equal path (components compared, "/" and
// "\" alike, repeated separators and "." ignored, the drive letter's case ignored).
void push_java_candidate(std::vector<std::filesystem::path> &list,
                         const std::filesystem::path &path);
bool same_java_path(const std::filesystem::path &a, const std::filesystem::path &b);

// The major version in a "-version" text: the quoted version after `version "` when there is
// one, else the first piece of digits and dots that gives one ("1." dropped, at most 255).
std::optional<std::uint8_t> parse_java_major(std::string_view text);

// The major version that the release file of the java's runtime names (JAVA_VERSION in the
// folder above its bin folder, links to the java followed): every runtime since Java 9 and most
// builds of 8 carry one. Nullopt when the file is missing or unreadable or names no version.
std::optional<std::uint8_t> release_file_major(const std::filesystem::path &java);

// Why running a java with "-version" told no major version.
struct JavaProbeFailure {
  enum class Kind { not_started, timed_out, failed, no_version };
  Kind kind = Kind::not_started;
  std::chrono::milliseconds time_limit{0}; // timed_out
  int exit_code = 0;                       // failed
  std::error_code io;                      // not_started

  // "did not answer "-version" within 60 s", "ended with exit code 3 on "-version"", ...
  std::string text() const;
};

// Runs `path -version`: the major version when it ended with 0 within the limit and said one.
std::expected<std::uint8_t, JavaProbeFailure>
run_version_probe(const std::filesystem::path &path, std::chrono::milliseconds time_limit,
                  std::stop_token stop = {});
std::optional<std::uint8_t> probe_java_major(const std::filesystem::path &path,
                                             std::chrono::milliseconds time_limit);

// The java's major version without starting it when its release file names one, else by
// run_version_probe.
std::expected<std::uint8_t, JavaProbeFailure>
java_major_version(const std::filesystem::path &java, std::chrono::milliseconds time_limit,
                   std::stop_token stop = {});

// Empties the process-wide table (for tests).
void clear_java_path_table();

} // namespace corvane::install

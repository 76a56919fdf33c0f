// The NeoForge loader: the installer JAR kept below the game folder and checked against the
// repository's checksum, its install profile as raw metadata, and the merge of its libraries and
// arguments into the vanilla version.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "loaders/neoforge_installer.h"
#include "loaders/version.h"

namespace corvane::loaders {

// The installer's address in the NeoForge Maven repository at `repository` (no trailing "/"):
// the older forge artifact for game versions up to 1.20.1, the neoforge artifact otherwise.
std::string neoforge_installer_address(std::string_view repository, std::string_view game_version,
                                       std::string_view loader_version);

// game_dir/.neoforge/neoforge-<loader_version>-installer.jar
std::filesystem::path neoforge_installer_file(const VersionRequest &request);

// Ensures the installer lies in its cache folder and, when the repository's checksum can be had,
// matches it; gives its install profile.
std::expected<NeoForgeMetaData, QueryError> fetch_neoforge_metadata(const VersionRequest &request,
                                                                    std::stop_token stop = {});

// The checksum the repository publishes beside `address` (its ".sha1" file).
std::expected<std::string, QueryError> fetch_maven_sha1(std::string_view address,
                                                        std::stop_token stop = {});

// What the repository says of the checksum beside `address`: published, not served (it answers
// 404 or 410 for the ".sha1" file; under a mirror preset only the official repository's own
// answer counts), or unknown (no answer, another status, a body without a checksum, a failed
// source). Only "not served" lets an installer in unchecked.
struct MavenSha1 {
  enum class State { published, not_served, unknown } state = State::unknown;
  std::string sha1;
};
MavenSha1 lookup_maven_sha1(std::string_view address, std::stop_token stop = {});

// The note kept beside an installer that was taken without a checksum
// ("<installer>.unchecked"); it goes once the installer has matched a published checksum.
std::filesystem::path unchecked_installer_note(const std::filesystem::path &installer);

// The line printed when an installer is used without a checksum.
std::string unchecked_installer_line(std::string_view loader_name, std::string_view address);

// Whether `file` matches the checksum published beside `installer_address` (".sha1").
std::expected<bool, QueryError> verify_against_maven_sha1(std::string_view installer_address,
                                                          const std::filesystem::path &file,
                                                          std::stop_token stop = {});

std::expected<VersionQueryPart, QueryError>
query_neoforge_version(NeoForgeQuery query, const VersionRequest &request,
                       const std::shared_ptr<const NeoForgeMetaData> &raw,
                       std::stop_token stop = {});

std::expected<Version, QueryError>
build_neoforge_version(const VersionRequest &request,
                       const std::shared_ptr<const NeoForgeMetaData> &raw,
                       std::stop_token stop = {});

// The merge of the installer's version description and install profile into the vanilla version
// (the build after both of its branches have finished). Fails only on a library path from the
// installer that would leave the libraries folder.
std::expected<Version, QueryError> merge_neoforge_version(const Version &vanilla,
                                                          const NeoForgeMetaData &profile,
                                                          const NeoForgeVersionMeta &description);

// group:artifact:classifier for four or more pieces, group:artifact for two or three, else the
// whole name.
std::string library_dedup_key(std::string_view name);

// The base list with each added library replacing the entry of the same key in place, or appended
// when its key is new.
std::vector<Library> merge_libraries_dedup(std::vector<Library> base, std::vector<Library> added);

// The library that the install profile's "MC_EXTRA" client value names, if it names one.
std::optional<Library> mc_extra_library(std::string_view client);

// The installer's JVM arguments, with its "-DignoreList=" cleared of empty pieces and of the
// client JAR, and a "-Dminecraft.client.jar=" entry put first when it has none.
std::vector<std::string> neoforge_jvm_arguments(std::vector<std::string> jvm);

} // namespace corvane::loaders

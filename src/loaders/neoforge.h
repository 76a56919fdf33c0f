// The NeoForge loader: the installer JAR kept below the game folder and checked against the
// repository's checksum, its install profile as raw metadata, and its version: the installer's
// version document joined to the game's by the inheritsFrom rule.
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

} // namespace corvane::loaders

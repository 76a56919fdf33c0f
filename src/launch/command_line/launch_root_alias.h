// The launch-root alias: an ASCII-named folder under the user's profile that mirrors an instance's
// launch root through directory links and holds its version document and JAR under the alias
// name, for game folders whose paths or names the game cannot take.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launch/files/version_files.h"
#include "json/reader.h"

namespace corvane::launch {

// SipHash-1-3 with both keys zero over `bytes` (the hash the alias names carry).
std::uint64_t siphash13(std::string_view bytes);

// <user profile>/".corvane"/"launch-roots", or "无法获取用户主目录".
std::expected<std::filesystem::path, std::string> launch_roots_dir();

// S-H or "instance-"H: S is the document's "id" (when a string that is not blank, else the
// instance name) with every character outside [A-Za-z0-9._-] made "-" and "-" trimmed at both
// ends (cut to its first 200 bytes when longer); H is eight hexadecimal digits of the hash of
// the instance name and that base text.
std::string alias_name(const json::Value &document, std::string_view instance_name);

// Makes `link` a directory link to `target`, keeping a link that already leads there and
// replacing (as a link, never through it) one that leads elsewhere or nowhere.
std::expected<void, std::string> create_launch_root_alias(const std::filesystem::path &link,
                                                          const std::filesystem::path &target);

// Removes what is at `path` without touching anything behind a link; "{context}失败: {e}".
std::expected<void, std::string> remove_launch_root_alias(const std::filesystem::path &path,
                                                          std::string_view context);

struct AsciiLaunchRoot {
  std::filesystem::path dir; // the alias folder, the launch's game_dir
  std::string name;          // the alias name, the launch's version_name
  bool operator==(const AsciiLaunchRoot &) const = default;
};

// Builds (or refreshes) the alias of `launch_root` for the chosen document. When the alias
// folder of the computed name already mirrors another launch root, the name gets the hash of
// this launch root's canonical path as a second suffix, so two instances never share one.
std::expected<AsciiLaunchRoot, std::string>
prepare_ascii_launch_root(const std::filesystem::path &launch_root,
                          const std::filesystem::path &document_path, const json::Value &document,
                          std::string_view version_name, std::string_view instance_name);

// The next argument that still contains ".launch-root" (a stale root of old launches).
std::optional<std::string> next_launch_root_argument(ArgumentWalk &walk);

} // namespace corvane::launch

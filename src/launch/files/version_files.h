// The instance-named version document the launch uses for a Forge or NeoForge instance: the
// Forge installer's path, the Forge generated document, the JVM-argument patch of copied
// documents, and small document readers and walks the launch pipeline uses.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launch/command_line/local_launch_config.h"
#include "loaders/version.h"
#include "json/reader.h"

namespace corvane::launch {

// G/.forge/forge-{M}-{V}-installer.jar; versions that are not one safe file name are replaced
// by "_", so the path never leaves G. Nothing is touched.
std::filesystem::path forge_installer_path(const std::filesystem::path &game_dir,
                                           std::string_view minecraft_version,
                                           std::string_view loader_version);

// G/"{N}.json"
std::filesystem::path instance_version_json_path(const LocalLaunchConfig &config);

// Places the Forge version document `source` (the one its installer wrote) under the instance's
// name with the launcher's loader fields. The instance's JAR is the game's own client JAR, which
// the game files install puts there.
std::expected<void, std::string> write_generated_version_json(const LocalLaunchConfig &config,
                                                              const std::filesystem::path &source);

// A document written for the version name `literal_name` names its JAR in "-DignoreList=" or
// "-Dminecraft.client.jar=${library_directory}/../" as "<literal_name>.jar": that becomes
// "${version_name}.jar", the JAR of whatever name the launch uses. Nothing is dropped or added:
// the ignore list stays whole. True when something changed.
bool patch_jvm_arguments(json::Value &document, std::string_view literal_name);

// Places `source` at `target` with the patch applied: the patched text when the patch changes
// it, else the source's own bytes; written only when the target's bytes differ. `copy_failure`
// is the phrase for a failed read or write.
std::expected<void, std::string> place_patched_document(const std::filesystem::path &source,
                                                        const std::filesystem::path &target,
                                                        std::string_view literal_name,
                                                        std::string_view copy_failure);

// The file as UTF-8 text parsed as a generic value; nothing when it cannot be read or parsed.
std::optional<json::Value> read_json_file_or_none(const std::filesystem::path &path);

// The string right after the first "arguments"."game" element equal to `marker`.
std::optional<std::string> game_argument_value(const json::Value &document,
                                               std::string_view marker);

// The pretty form version documents are written in: two spaces, keys in ascending order, no
// final line end.
std::string version_document_text(const json::Value &document);

// Walks for the launch pipeline: each call gives the next item, nothing at the end.
struct LibraryWalk {
  std::span<const loaders::Library> libraries;
  std::size_t next = 0;
};
struct LibraryClasspathWalk {
  std::span<const loaders::Library> libraries;
  std::filesystem::path root;
  std::size_t next = 0;
};
struct WordWalk {
  std::string_view text;
  std::size_t pos = 0;
};
struct ArgumentWalk {
  std::span<const std::string> arguments;
  std::size_t next = 0;
};
struct ClasspathPieceWalk {
  std::string_view classpath;
  std::size_t pos = 0;
  bool done = false;
};

// root/path of the next library with a path (no file test).
std::optional<std::string> next_library_classpath_entry(LibraryClasspathWalk &walk);
// The next piece between runs of Unicode white space.
std::optional<std::string> next_whitespace_word_owned(WordWalk &walk);
// "{A} -> {B}" (or "{A}" when last) for the next module or NeoForge argument A.
std::optional<std::string> next_module_argument_description(ArgumentWalk &walk);
// The next class-path piece that names a NeoForge, client or bootstrap JAR.
std::optional<std::string> next_relevant_classpath_entry(ClasspathPieceWalk &walk);
// "name={name} | path={path} | url={url}" of the next NeoForge-related library.
std::optional<std::string> next_neoforge_library_description(LibraryWalk &walk);

} // namespace corvane::launch

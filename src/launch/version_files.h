// The files the Forge and NeoForge installers leave and the instance-named version document and
// JAR the launch uses: their paths, readiness tests, the NeoForge main JAR merge, the Forge
// generated document, the JVM-argument patch of copied documents, and small document readers and
// walks the launch pipeline uses.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launch/local_launch_config.h"
#include "loaders/version.h"
#include "json/reader.h"

namespace corvane::launch {

// Paths below a game folder G; versions that are not one safe file name are replaced by "_", so
// no path leaves G. Nothing is touched.
std::filesystem::path neoforge_version_dir(const std::filesystem::path &game_dir,
                                           std::string_view loader_version);
std::filesystem::path neoforge_main_jar_path(const std::filesystem::path &game_dir,
                                             std::string_view loader_version);
std::filesystem::path neoforge_main_json_path(const std::filesystem::path &game_dir,
                                              std::string_view loader_version);
std::filesystem::path neoforge_library_dir(const std::filesystem::path &game_dir,
                                           std::string_view loader_version);
std::filesystem::path neoforge_client_jar_path(const std::filesystem::path &game_dir,
                                               std::string_view loader_version);
// The client JAR's path below a libraries folder, '/'-separated.
std::string neoforge_client_jar_library_path(std::string_view loader_version);
std::filesystem::path neoforge_universal_jar_path(const std::filesystem::path &game_dir,
                                                  std::string_view loader_version);
std::string forge_version_id(std::string_view minecraft_version, std::string_view loader_version);
std::filesystem::path forge_version_dir(const std::filesystem::path &game_dir,
                                        std::string_view minecraft_version,
                                        std::string_view loader_version);
std::filesystem::path forge_version_json_path(const std::filesystem::path &game_dir,
                                              std::string_view minecraft_version,
                                              std::string_view loader_version);
std::filesystem::path forge_installer_path(const std::filesystem::path &game_dir,
                                           std::string_view minecraft_version,
                                           std::string_view loader_version);

// G/"{N}.json" and G/"{N}.jar".
std::filesystem::path instance_version_json_path(const LocalLaunchConfig &config);
std::filesystem::path instance_version_jar_path(const LocalLaunchConfig &config);

// True for every loader but NeoForge; for NeoForge when its main document exists, its main JAR and
// the client JAR the installer makes are files that are not empty, and the instance's JAR is a
// file of the main JAR's size (the copy made of it).
bool neoforge_main_files_ready(const LocalLaunchConfig &config);
// For NeoForge: what its installer puts in place is there (the main document, and the client JAR
// as a file that is not empty); the launcher builds the rest from it.
bool neoforge_installer_outputs_ready(const LocalLaunchConfig &config);
// True for every loader but Forge; for Forge when its version document exists.
bool forge_version_json_ready(const LocalLaunchConfig &config);

// Builds the NeoForge main JAR from the client and universal JARs when it is missing (or not a
// readable archive), then places the launch JAR (never a main JAR that is not a readable
// archive) and the version document under the instance's name and patches the document's JVM
// arguments.
std::expected<void, std::string> write_neoforge_main_jar(const LocalLaunchConfig &config);

// Places the Forge version document under the instance's name with the launcher's loader fields,
// and the Forge JAR (or an empty placeholder archive) beside it.
std::expected<void, std::string> write_generated_version_json(const LocalLaunchConfig &config);

// Drops the version JAR from "-DignoreList=" and points "-Dminecraft.client.jar" at
// "${version_name}.jar", adding that option first when it is missing. The file is rewritten only
// when its bytes change.
std::expected<void, std::string> patch_ascii_alias_jvm_args(const std::filesystem::path &document,
                                                            std::string_view ignore_name,
                                                            std::string_view client_name);

// The same patch on a parsed document; true when it counts as changed.
bool patch_jvm_arguments(json::Value &document, std::string_view ignore_name,
                         std::string_view client_name);

// Places `source` at `target` with the patch applied: the patched text when the patch changes
// it, else the source's own bytes; written only when the target's bytes differ. `copy_failure`
// is the phrase for a failed read or write.
std::expected<void, std::string> place_patched_document(const std::filesystem::path &source,
                                                        const std::filesystem::path &target,
                                                        std::string_view ignore_name,
                                                        std::string_view client_name,
                                                        std::string_view copy_failure);

// The file as UTF-8 text parsed as a generic value; nothing when it cannot be read or parsed.
std::optional<json::Value> read_json_file_or_none(const std::filesystem::path &path);

// The string right after the first "arguments"."game" element equal to `marker`.
std::optional<std::string> game_argument_value(const json::Value &document,
                                               std::string_view marker);

// True when every library of the document that has a path is present (game folder or a shared
// library root); prints the first missing one.
bool all_version_libraries_present(const json::Value &document,
                                   const std::filesystem::path &game_dir);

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

// The Java side of the mirror's world: Temurin runtime archives for 8, 17 and 21 (a tar.gz for
// Linux, a ZIP for Windows), laid out as Temurin publishes them, and the answers of Temurin's
// release query that name each with its SHA-256 and size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirror/world.h"

namespace corvane::mirror {

// Where Temurin's release query is answered, below the base address (the major version follows).
inline constexpr std::string_view kTemurinAssetsRoute = "/temurin/v3/assets/feature_releases/";

// The environment variable whose file the runtimes' bin/java appends each of its calls to (its
// arguments on one line), so that tests see whether the launcher started it, and how.
inline constexpr std::string_view kJavaCallLogVariable = "CORVANE_MIRROR_JAVA_LOG";

class Writer;

// Writes the runtimes and their answers through `w`.
std::expected<void, std::string> write_java_world(Writer &w, const WorldOptions &options);

// How an answer of the release query is spoiled: a wrong SHA-256, a wrong size, or no checksum.
enum class RuntimeFault { none, sha256, size, no_checksum };
// "sha256", "size", "no-checksum" or "none"; nullopt for any other text.
std::optional<RuntimeFault> parse_runtime_fault(std::string_view text);

// The answer of the release query for a major version and the query's os, architecture and
// image type, with `fault` applied; nullopt where Temurin publishes nothing (its 404).
std::optional<std::string> temurin_assets_answer(const std::filesystem::path &www,
                                                 std::string_view major, std::string_view os,
                                                 std::string_view architecture,
                                                 std::string_view image_type, RuntimeFault fault);

} // namespace corvane::mirror

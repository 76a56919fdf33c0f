// The launch's own check of the natives folder: a missing or empty folder is filled from the
// version's native archives, so a launch that skipped the installer still finds its natives.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "launch/command_line/library_resolver.h"
#include "loaders/version.h"

namespace corvane::launch {

// Nothing to do when `game_dir`/natives already holds an entry or the version lists no natives.
// Otherwise each listed archive (found through the library roots, checked against its SHA-1 and
// size when the version gives them) is unpacked whole except META-INF, keeping its folders;
// entries that are links or whose names would leave the folder are skipped. A failure leaves the
// folder empty again.
std::expected<void, std::string>
ensure_natives_ready(const std::filesystem::path &game_dir, const loaders::Version &version,
                     const LibraryFileResolver &resolve_library_file);

} // namespace corvane::launch

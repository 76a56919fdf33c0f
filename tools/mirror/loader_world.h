// The mirror's installer-made loaders in the structure of the real ones: NeoForge 21.1.248 on the
// later release and Forge 1.20.1-47.3.0 on the world's release. Each installer holds its install
// profile (libraries for its processors, "data", processors with their sides and outputs) and its
// version document (module path, "--add-modules", "-DignoreList", "${library_directory}"), and the
// fake installer runs the profile's client processors.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mirror/world_writer.h"

namespace corvane::mirror {

// `client` is the release's client JAR; the patched client the installers make holds its classes.
std::expected<void, std::string> write_installer_loaders(Writer &w, const WorldOptions &options,
                                                         std::string_view client);

} // namespace corvane::mirror

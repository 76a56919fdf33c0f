// What a Forge or NeoForge installer makes for the client (the patched client, the SRG, extra and
// slim JARs, its version document), recorded with their sizes when it finishes, and the check
// that they are all still there: every road asks it before a Forge or NeoForge game starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launch/command_line/local_launch_config.h"
#include "json/reader.h"

namespace corvane::launch {

// G/.launcher-cache/<N>.installer-outputs
std::filesystem::path installer_outputs_record_path(const LocalLaunchConfig &config);

// One file below the game folder, '/'-separated, with its size.
struct InstallerOutput {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const InstallerOutput &) const = default;
};

// The record as kept: written "pending" before the installer runs and "complete", with the files,
// once it has finished and each file is there. A run cut short leaves "pending".
struct InstallerOutputsRecord {
  bool complete = false;
  std::vector<InstallerOutput> files; // the installer's version document first
};

// The record of this instance's loader and versions; none when there is none, or it is of
// another loader or version, or it cannot be read.
std::optional<InstallerOutputsRecord>
read_installer_outputs_record(const LocalLaunchConfig &config);

// Writes the record whole (its folder made first).
std::expected<void, std::string>
write_installer_outputs_record(const LocalLaunchConfig &config,
                               const InstallerOutputsRecord &record);

// The files that a document's "--fml.*" arguments say its installer made: the patched client
// (net.neoforged:neoforge:<V>:client, or <forgeGroup>:forge:<mc>-<V>:client), and the game's SRG
// and extra JARs (net.minecraft:client:<mc>-<mcp or neoForm>:srg and :extra) when the document
// names their version; '/'-separated below the game folder. None when the document names no
// loader version, or a piece would leave the libraries folder.
std::optional<std::vector<std::string>> derived_installer_outputs(const json::Value &document);

// Where an instance's installer outputs stand.
enum class InstallerOutputsState {
  // No installer: not Forge or NeoForge, or an older Forge document that starts the game through
  // launchwrapper (its main class) with "minecraftArguments".
  not_needed,
  recorded, // the complete record of these versions, and every file of it of its size
  derived,  // no record and no installer of this launcher's: what the document names is there
  missing,  // anything else: the installer has to run (again)
};
struct InstallerOutputsCheck {
  InstallerOutputsState state = InstallerOutputsState::missing;
  // recorded: the installer's version document, '/'-separated below the game folder.
  std::string document;
  // No record at all (not even a pending one): an installer run of this launcher never began.
  bool unrecorded = false;
};

// A few file look-ups: the record, then one per file it names (or the document names).
InstallerOutputsCheck check_installer_outputs(const LocalLaunchConfig &config);

} // namespace corvane::launch

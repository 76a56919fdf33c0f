// The Forge and NeoForge installer run: the installer JAR fetched into its cache folder of the game
// folder and checked against its Maven repository's checksum, the libraries of its install profile
// fetched ahead, the launcher_profiles.json stub, the installer run in client-install mode, and the
// installed version files placed under the instance's own name.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "launch/files/cold_preflight.h"
#include "launch/command_line/local_launch_config.h"

namespace corvane::launch {

// The 41 bytes of a fresh launcher_profiles.json.
inline constexpr std::string_view kLauncherProfilesStub =
    R"({"profiles":{},"settings":{},"version":3})";

// Creates game_dir/launcher_profiles.json with the stub when it does not exist; an existing file
// is left as it is, whatever it holds.
std::expected<void, std::string> ensure_launcher_profiles(const std::filesystem::path &game_dir);

// The installer's address for a NeoForge or Forge instance: the NeoForge Maven repository (its
// older "forge" artifact for game versions up to 1.20.1) or the Forge Maven repository.
std::string installer_url(const LocalLaunchConfig &config);

// G/.neoforge/neoforge-{V}-installer.jar or G/.forge/forge-{M}-{V}-installer.jar
std::filesystem::path installer_jar_path(const LocalLaunchConfig &config);

// What an installer run works with besides the instance; tests give their own.
struct InstallerRunSetup {
  std::optional<SharedLibraryRoots> shared_roots; // the process-wide list when unset
  DownloaderSetup downloader;
  // An installer that runs longer is ended with its children. None by default: an installer may
  // fetch for minutes; a stop request always ends it.
  std::optional<std::chrono::milliseconds> time_limit;
};

// For a NeoForge or Forge instance: the installer in place (downloaded when missing; a cached one
// that fails its checksum or cannot be read is deleted and downloaded once more), its install
// profile read and what a client install of it makes worked out (a profile that cannot be read,
// or whose outputs would leave the game folder, ends here with nothing written), its libraries
// fetched ahead (failures passed over: the installer fetches what is left), the profile stub, and
// the installer run with `java_path` against the game folder. Its outputs are recorded, with
// their sizes, once each is there; one missing after a run that exits 0 fails the install, and
// the record stays "pending", so the next launch runs it again. With `trust_present_outputs`
// (the launcher never began a run for this instance) outputs that are all there already are
// recorded without a run. Gives the installer's version document, '/'-separated below the game
// folder. The instance's own files are not placed here.
std::expected<std::string, std::string> run_loader_installer(const LocalLaunchConfig &config,
                                                             const std::filesystem::path &java_path,
                                                             bool trust_present_outputs,
                                                             std::stop_token stop = {},
                                                             const InstallerRunSetup &setup = {});

// Makes a NeoForge or Forge instance launchable before its launch metadata is asked for: when
// what its installer makes for the client is there (recorded, or named by a document another
// launcher installed) the installer's document is only placed again under the instance's name
// (for another launcher's folder nothing is done); otherwise the installer run, then the
// placement. An older launchwrapper Forge document needs no installer. Every other loader
// succeeds at once without touching the disk.
std::expected<void, std::string> ensure_forge_install(const LocalLaunchConfig &config,
                                                      const std::filesystem::path &java_path,
                                                      std::stop_token stop = {},
                                                      const InstallerRunSetup &setup = {});

} // namespace corvane::launch

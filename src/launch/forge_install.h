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

#include "launch/cold_preflight.h"
#include "launch/local_launch_config.h"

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
// that fails its checksum or cannot be read is deleted and downloaded once more), its profile's
// libraries fetched ahead (failures passed over: the installer fetches what is left), the profile
// stub, and the installer run with `java_path` against the game folder unless `installed` holds
// by then. The version files are not placed here.
std::expected<void, std::string> run_loader_installer(const LocalLaunchConfig &config,
                                                      const std::filesystem::path &java_path,
                                                      const std::function<bool()> &installed,
                                                      std::stop_token stop = {},
                                                      const InstallerRunSetup &setup = {});

// True for an older Forge document that starts the game through launchwrapper (its main class)
// with "minecraftArguments": it launches without the installer.
bool legacy_forge_document(const LocalLaunchConfig &config);

// The instance's own version document can be launched without the installer: a non-blank main
// class, the loader's marker (its version argument, or its main class), G/{N}.jar a file, and
// every library of the document present.
bool direct_launch_metadata_ready(const LocalLaunchConfig &config);

// Makes a NeoForge or Forge instance launchable before its launch metadata is asked for: when the
// installed files are there they are only placed again under the instance's name; when the
// instance's document is complete enough nothing is done; otherwise the installer run, then the
// placement. Every other loader succeeds at once without touching the disk.
std::expected<void, std::string> ensure_forge_install(const LocalLaunchConfig &config,
                                                      const std::filesystem::path &java_path,
                                                      std::stop_token stop = {},
                                                      const InstallerRunSetup &setup = {});

} // namespace corvane::launch

// The offline world of the local mirror: one game release with its documents, libraries, a native
// archive per system, asset objects, logging configuration and client JAR (and a later release
// that shares them), the Fabric and Quilt loaders for it, the Forge and NeoForge installers, and
// Java runtime archives, written as files whose paths are the paths they are served under.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::mirror {

inline constexpr std::string_view kReleaseId = "1.20.1";
inline constexpr std::string_view kLaterReleaseId = "1.21.1";
inline constexpr std::string_view kAssetIndexId = "5";
inline constexpr std::string_view kFabricLoaderVersion = "0.16.5";
inline constexpr std::string_view kQuiltLoaderVersion = "0.26.4";
inline constexpr std::string_view kNeoForgeVersion = "47.1.106"; // NeoForge for 1.20.1
inline constexpr std::string_view kNeoForge21Version = "21.1.248"; // NeoForge for 1.21.1
inline constexpr std::string_view kForgeVersion = "47.3.0";        // Forge for 1.20.1
inline constexpr std::string_view kDemoGameMainClass = "corvane.demo.DemoGame";

// Where each service lives below the mirror's base address.
inline constexpr std::string_view kMetaPrefix = "/meta";
inline constexpr std::string_view kAssetsPrefix = "/assets";
inline constexpr std::string_view kLibrariesPrefix = "/libraries";
inline constexpr std::string_view kFabricMetaPrefix = "/fabric-meta";
inline constexpr std::string_view kFabricMavenPrefix = "/fabric-maven";
inline constexpr std::string_view kQuiltMetaPrefix = "/quilt-meta";
inline constexpr std::string_view kQuiltMavenPrefix = "/quilt-maven";
inline constexpr std::string_view kNeoForgeMavenPrefix = "/neoforge-maven";
inline constexpr std::string_view kForgeMavenPrefix = "/forge-maven";
inline constexpr std::string_view kTemurinPrefix = "/temurin";

struct WorldOptions {
  std::string base_url;      // "http://127.0.0.1:PORT", without a trailing "/"
  std::filesystem::path dir; // the world goes to dir/"www"; dir/"files.tsv" lists the game files
  std::size_t asset_count = 20;
  std::size_t asset_size = 2048; // bytes per asset object
  std::size_t library_count = 8; // plain libraries besides the LWJGL pair
  std::size_t library_size = 0;  // each plain library's JAR padded to about this many bytes
  // The game's client JAR (the demo game); without it a JAR that cannot run stands in.
  std::optional<std::filesystem::path> client_jar;
  std::string main_class = std::string(kDemoGameMainClass);
  // The NeoForge installer program (the fake installer); its entries are kept and the documents
  // the launcher reads (install_profile.json, version.json) and its script (fake-installer.txt)
  // are added. Without it the installer holds only the documents and cannot run.
  std::optional<std::filesystem::path> installer_jar;
  // The bootstrap stand-in (tools/demo-game), served as the loaders' bootstraplauncher library;
  // without it a JAR that cannot start anything stands in.
  std::optional<std::filesystem::path> bootstrap_jar;
  // The demo game's JNI library (a .so), shipped in the host's native archive; without it the
  // archive holds a text that cannot load.
  std::optional<std::filesystem::path> native_library;
  // The machine's java (an absolute path), which the bin/java of the Temurin archives runs;
  // without it that script looks java up on its PATH.
  std::optional<std::filesystem::path> java_program;
  // A Windows program (the fake java.exe of the wine tests) that the Windows runtime ZIPs carry as
  // bin/java.exe and bin/javaw.exe; without it they hold the script, which cannot run there.
  std::optional<std::filesystem::path> windows_java_program;
  // Bytes that do not compress in each Java runtime (its lib/modules), so that its archive has a
  // real runtime's size (some 40 to 50 MB); none when 0.
  std::size_t runtime_size = 0;
};

struct World {
  std::filesystem::path www;
  std::size_t file_count = 0;
  std::uint64_t byte_count = 0;
};

// Writes the world (an existing dir/"www" is replaced). Errors are texts for the console.
std::expected<World, std::string> generate_world(const WorldOptions &options);

// The endpoint variables that point the launcher at a mirror with this base address, in order.
std::vector<std::pair<std::string, std::string>> endpoint_variables(std::string_view base_url);

// Paths (below the base address) of the installers: NeoForge for the world's release, NeoForge
// for the later release, Forge for the world's release.
std::string neoforge_installer_route();
std::string neoforge21_installer_route();
std::string forge_installer_route();

} // namespace corvane::mirror

// The game file installer: everything a launch-ready Version names (libraries, native archives
// and their unpacked libraries, asset objects, the client JAR, mods, the logging configuration)
// checked on disk and the missing or damaged files downloaded into the game folder.
//
// Layout below the game folder G: libraries/<path>, natives/<file>, assets/objects/<hh>/<hash>,
// assets/log_configs/<id>, mods/<path> and <version name>.jar. Every path from the document is
// confined to its folder; an unsafe one fails the installation before any request.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/download_engine.h"
#include "loaders/version.h"

namespace corvane::install {

// The natives' downloads and every native archive of the version (needed or not), in order.
struct NativeDownloads {
  std::vector<DownloadTask> downloads;
  std::vector<std::filesystem::path> archives;
};

// The collection steps: each tests the items of one list that have the fields it needs (URL and
// path; an asset's URL) with the needs-download test, which deletes a damaged file, and returns
// the tasks of the files to fetch, in list order. Tasks carry the expected SHA-1 and size.
std::expected<std::vector<DownloadTask>, InstallerError>
collect_library_downloads(const loaders::Version &version, const std::filesystem::path &game_dir);
std::expected<std::optional<DownloadTask>, InstallerError>
collect_client_download(const loaders::Version &version, const loaders::VersionRequest &request);
std::expected<std::vector<DownloadTask>, InstallerError>
collect_asset_downloads(const loaders::Version &version, const std::filesystem::path &game_dir);
// Creates the mods folder when the version lists any mod.
std::expected<std::vector<DownloadTask>, InstallerError>
collect_mod_downloads(const loaders::Version &version, const std::filesystem::path &game_dir);
std::expected<NativeDownloads, InstallerError>
collect_native_downloads(const loaders::Version &version, const std::filesystem::path &game_dir);

// What an installation covers: everything, or all but the asset objects, which an installation
// of the objects alone puts in place and checks (before it or beside it).
enum class InstallScope { everything, all_but_asset_objects };

// Installs the files of `version` into request.game_dir (`request.name` names the client JAR and
// the events). Downloads run in six branches at once (libraries, natives, mods, client, assets,
// logging configuration); the first failure stops the others. With nothing to download only the
// natives are unpacked again. A stop request in `context` ends it promptly with the Cancelled kind.
DownloadResult run_game_file_installation(const loaders::VersionRequest &request,
                                          const loaders::Version &version,
                                          const DownloadContext &context = {},
                                          InstallScope scope = InstallScope::everything);

// The asset objects alone: each one tested as the full installation tests it and the missing or
// damaged ones downloaded, each checked as it streams.
DownloadResult run_asset_object_installation(const loaders::VersionRequest &request,
                                             const loaders::Version &version,
                                             const DownloadContext &context = {});

// The launcher's wrappers: an error becomes "安装启动依赖失败: " and the error's text.
std::expected<void, std::string> install_game_files(const loaders::VersionRequest &request,
                                                    const loaders::Version &version,
                                                    const DownloadContext &context = {},
                                                    InstallScope scope = InstallScope::everything);
std::expected<void, std::string> install_asset_objects(const loaders::VersionRequest &request,
                                                       const loaders::Version &version,
                                                       const DownloadContext &context = {});

} // namespace corvane::install

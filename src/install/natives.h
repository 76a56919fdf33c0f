// The natives step of the game file installer: the natives folder emptied, the missing native
// archives downloaded, and every native library of every archive unpacked flat into it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <stop_token>
#include <vector>

#include "install/download_engine.h"
#include "loaders/version.h"

namespace corvane::install {

// A native library by its name: ends in .dll, .so, .dylib or .jnilib, or holds ".so."
// (versioned shared objects), letter case ignored.
bool is_native_entry_name(std::string_view name);

// Unpacks the native libraries of one archive into `natives_dir`, each under the last component
// of its entry name. Entries whose last component is empty, "." or "..", or holds ":" or a
// control character, and symbolic links are skipped. An entry name that is not UTF-8 fails the
// whole archive. Each file is written whole (temporary name, then renamed).
DownloadResult extract_native_archive(const std::filesystem::path &archive,
                                      const std::filesystem::path &natives_dir,
                                      std::stop_token stop = {});

// One file that extract_native_archive writes: its name in the natives folder and its size.
struct NativeFile {
  std::string name;
  std::uint64_t size = 0;
};

// The files extract_native_archive would write for `archive`, in entry order, read from its
// central directory alone (no entry is unpacked); the error is the one the extraction would meet
// opening the archive or reading a name.
std::expected<std::vector<NativeFile>, InstallerError>
native_files_of_archive(const std::filesystem::path &archive);

// True when `natives_dir` holds every native library of every archive under its flat name, each
// with its entry's size, and nothing else. No archive, an archive that cannot be read, a library
// missing or of another size, or any other entry gives false.
bool natives_folder_ready(const std::filesystem::path &natives_dir,
                          const std::vector<std::filesystem::path> &archives);

// Rebuilds <game_dir>/natives unless it is ready (above) and nothing is to be downloaded: empties
// it (a linked folder stays a link), creates it, downloads `downloads` (the archives that
// are missing or damaged) and unpacks every archive of `archives` into it, all archives at once.
// The first failure stops the other extractions; the earliest failed archive in list order is
// reported. A download failure ends the step before anything is unpacked; any failure leaves the
// folder empty.
DownloadResult extract_all_natives(std::vector<DownloadTask> downloads,
                                   std::vector<std::filesystem::path> archives,
                                   const loaders::VersionRequest &version,
                                   const DownloadContext &context = {});

} // namespace corvane::install

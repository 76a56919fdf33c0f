// The natives step of the game file installer: the natives folder emptied, the missing native
// archives downloaded, and every native library of every archive unpacked flat into it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "install/download_engine.h"
#include "loaders/version.h"

namespace corvane::install {

// A native library by its name: ends in .dll, .so, .dylib or .jnilib, or holds ".so."
// (versioned shared objects), letter case ignored.
bool is_native_entry_name(std::string_view name);

// A natives folder that is a link leads to a folder that is not the launcher's alone (a folder
// of the player's own, or the instance's natives behind an alias): there, only what the launcher
// unpacked itself may be removed or replaced. What it unpacked is listed beside the link, in
// "<game_dir>/.launcher-cache/natives-unpacked.txt", under the folder the link led to, so that a
// link turned to another folder owns nothing there.
class LinkedNativesFolder {
public:
  // Nothing when <game_dir>/natives is not a link to a folder.
  static std::optional<LinkedNativesFolder> open(const std::filesystem::path &game_dir);

  // Whether the launcher unpacked `name` there ("/"-separated, relative to the folder).
  bool owns(const std::string &name) const { return owned_.contains(name); }
  // Adds names to the list before they are written, so that a run cut short never leaves a file
  // of the launcher's that it would not know as its own.
  std::expected<void, std::error_code> claim(const std::vector<std::string> &names);
  // Removes what the launcher unpacked there (a folder only when it is empty) and forgets it;
  // returns how many other entries the folder still holds.
  std::size_t remove_own();
  // The one line that says what a rebuild left alone there.
  std::string kept_line(std::size_t kept) const;

private:
  std::filesystem::path list_file_, natives_dir_;
  std::string target_; // the folder the link leads to, as the list names it
  std::set<std::string> owned_;
};

// Unpacks the native libraries of one archive into `natives_dir`, each under the last component
// of its entry name. Entries whose last component is empty, "." or "..", or holds ":" or a
// control character, and symbolic links are skipped, and so are the names in `keep` (the files of
// a linked folder that are not the launcher's). An entry name that is not UTF-8 fails the whole
// archive. Each file is written whole (temporary name, then renamed).
DownloadResult extract_native_archive(const std::filesystem::path &archive,
                                      const std::filesystem::path &natives_dir,
                                      std::stop_token stop = {},
                                      const std::set<std::string> *keep = nullptr);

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
// missing or of another size, or any other entry gives false. In a linked folder (`linked`) what
// the launcher did not unpack is the player's: it is passed over, and a library of the player's
// under an expected name stands for that library.
bool natives_folder_ready(const std::filesystem::path &natives_dir,
                          const std::vector<std::filesystem::path> &archives,
                          const LinkedNativesFolder *linked = nullptr);

// Rebuilds <game_dir>/natives unless it is ready (above) and nothing is to be downloaded: empties
// it, creates it, downloads `downloads` (the archives that are missing or damaged) and unpacks
// every archive of `archives` into it, all archives at once. A linked folder stays a link, and
// only what the launcher unpacked there goes (LinkedNativesFolder); the rest stays, is not
// unpacked over, and one line says so. The first failure stops the other extractions; the
// earliest failed archive in list order is reported. A download failure ends the step before
// anything is unpacked; any failure takes away what the step unpacked.
DownloadResult extract_all_natives(std::vector<DownloadTask> downloads,
                                   std::vector<std::filesystem::path> archives,
                                   const loaders::VersionRequest &version,
                                   const DownloadContext &context = {});

} // namespace corvane::install

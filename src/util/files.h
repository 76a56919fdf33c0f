// Whole-file reads of regular files up to a size, safe temporary files, atomic whole-file writes,
// the sweep of temporary files left by ended processes, and the display text of an I/O error.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace corvane::util {

// Errors of our own file rules (they have no errno).
enum class FileErrc {
  not_regular_file = 1, // a FIFO, a device or a socket: never read, it could block or never end
  too_large,            // more bytes than the reader's limit
};
const std::error_category &file_category();
std::error_code make_error_code(FileErrc e);

// The most that read_file takes by default: every text file the launcher reads (configurations,
// metadata, other launchers' files) is far smaller.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{16} << 20;

// Reads a whole regular file (links followed). Opening never blocks: a FIFO, a device or a socket
// fails with not_regular_file, a folder with is_a_directory, a file of more than `limit` bytes
// with too_large. A path holding a NUL byte fails with invalid_argument.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path &path,
                                                      std::size_t limit = kDefaultReadLimit);

// read_file's checks and errors, the bytes mapped instead of copied (see platform::MappedFile):
// for one pass over a large file the launcher wrote itself. It maps the size the system gives, so
// a file without one (/proc) maps empty where read_file reads it to its end.
std::expected<platform::MappedFile, std::error_code>
map_whole_file(const std::filesystem::path &path, std::size_t limit = kDefaultReadLimit);

// True when `path` names a regular file (links followed) that holds exactly `bytes`, so that
// writing them again can be left out. Any failure to read counts as false.
bool regular_file_holds(const std::filesystem::path &path, std::string_view bytes);

// The file name of `target`, for the name of a temporary file beside it: a name may have at most
// 255 bytes and the target's may have them all, so a name longer than 200 bytes is cut (never
// inside a UTF-8 character) and ends in a digest of the whole, so that names that begin alike
// still give different bases.
std::string temporary_name_base(const std::filesystem::path &target);

// A temporary file just created for writing: the open file and its path.
struct TemporaryFile {
  platform::File file;
  std::filesystem::path path;
};

// Creates "<name of target>.tmp-<pid>-<16 random hex digits>" in the folder of `target` (of a
// name longer than 200 bytes only the first 200 are kept), exclusively and without following
// links (a planted file or link makes the creation fail, never a write through it), with `mode`
// (less the umask).
std::expected<TemporaryFile, std::error_code>
create_temporary_file(const std::filesystem::path &target, unsigned mode = 0644);

// The file a write to `path` must replace: `path` itself, or, when it is a symbolic link (a chain
// of them), the file the links end at, so that the links stay and what they name is updated.
std::expected<std::filesystem::path, std::error_code>
final_link_target(const std::filesystem::path &path);

struct AtomicWriteOptions {
  // Permissions of a file that does not exist yet (less the umask); a replaced file keeps its own.
  unsigned new_file_mode = 0644;
  // When set, the file gets exactly these permissions, whatever it replaces (a backup takes the
  // mode of the file it copies).
  std::optional<unsigned> mode;
  // When false, a symbolic link at `path` is replaced by the file instead of followed.
  bool follow_links = true;
  // When false, the data is not flushed to disk before the rename: for files that are made again
  // when lost (after a crash such a file may be empty), where one flush each would cost more than
  // the rest of the work.
  bool sync = true;
};

// Writes `bytes` to a temporary file beside the file `path` names (create_temporary_file, after
// final_link_target), flushes it to disk and renames it over that file, so a reader sees either
// the old file or the new one, never a half-written one. On failure the temporary file is removed
// and the old file is unchanged.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path &path,
                                                       std::string_view bytes,
                                                       const AtomicWriteOptions &options = {});

// Removes from `dir` the temporary files of create_temporary_file whose process no longer runs
// (left by a crash or a kill during a save). Files of running processes, and anything that is not
// a regular file, stay. Errors are ignored: this is tidying.
void sweep_stale_temporary_files(const std::filesystem::path &dir);

// "No such file or directory (os error 2)": the text an I/O error shows as the cause of a message
// (our own file errors show their text alone).
std::string io_error_text(const std::error_code &ec);

// The text of a failure to create `folder` (and its missing ancestors): for a missing permission
// (a read-only file system, access denied) the nearest folder that exists, which refused the
// write, then io_error_text ("/games/a: Read-only file system (os error 30)"); else io_error_text.
std::string create_folder_error_text(const std::filesystem::path &folder,
                                     const std::error_code &ec);

// The text of a failure to write `target` (a file, or a folder being made), always naming where:
// for a missing permission as create_folder_error_text; else `target` itself, then
// io_error_text ("/games/a/.launcher-cache: Not a directory (os error 20)").
std::string write_error_text(const std::filesystem::path &target, const std::error_code &ec);

} // namespace corvane::util

template <> struct std::is_error_code_enum<corvane::util::FileErrc> : std::true_type {};

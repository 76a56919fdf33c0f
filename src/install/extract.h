// Unpacking archives, held in memory or read from a file, into a folder (ZIP, and
// gzip-compressed tar): entry names cleaned into safe relative paths (or refused), sizes capped,
// progress reported to an optional sender.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/zip_reader.h"
#include "install/events.h"

namespace corvane::install {

// The largest file entry (by the size its directory records) that is unpacked.
inline constexpr std::uint64_t MAX_FILE_SIZE = 0x80000000ULL; // 2 GiB
// The most bytes one archive may unpack to in all, so a small archive cannot fill the disk.
inline constexpr std::uint64_t MAX_TOTAL_SIZE = 0x200000000ULL; // 8 GiB

struct ExtractError {
  enum class Kind {
    InvalidEntry,  // "Invalid ZIP entry at index {index}"
    AbsolutePath,  // "Absolute paths not allowed: {name}"
    PathTraversal, // "Path traversal detected: {name} escapes base directory"
    FileTooLarge,  // "File too large: {size} bytes (max: {max})"
    TotalTooLarge, // "Archive too large: {size} bytes in all (max: {max})"
    Zip,           // "ZIP error: {detail}"
    Tar,           // "TAR error: {detail}": every I/O failure of the extraction
    Cancelled,     // "Extraction cancelled": the caller's stop request ended it
  };
  Kind kind = Kind::Tar;
  std::uint64_t index = 0;
  std::string name; // the entry's name as stored
  std::uint64_t size = 0;
  std::uint64_t max = 0;
  std::string detail; // Zip: the reader's text; Tar: the I/O error's text

  std::string message() const;
};

// The texts the ZIP error shows for the cases every reader of ours reports alike.
inline constexpr const char *kNoEndRecordText =
    "unable to locate the end of central directory record";
inline constexpr const char *kNonUtf8NameText =
    "attempted to convert non-UTF8 bytes to a string/str";
// The text a ZIP reader error shows behind "ZIP error: " (the end-record case as above).
std::string zip_reader_text(const archive::ArchiveError &error);
// "Encountered an unexpected header (actual: 0x..., expected: 0x4034b50)."
std::string unexpected_header_text(std::uint32_t actual);

// What becomes of an entry whose stored name leads elsewhere (a ".." piece, a root or a drive):
// `clean` writes it at its cleaned path inside the destination ("../../a" becomes "a");
// `refuse` ends the extraction with PathTraversal or AbsolutePath, for an archive whose layout
// counts (a runtime, where a cleaned name would land beside its one top folder).
enum class UnsafeNames { clean, refuse };

// The refusal of a stored name under UnsafeNames::refuse: AbsolutePath for a name that starts
// with "/" or "\" or a drive ("C:"), PathTraversal for one with a ".." piece; nullopt otherwise.
std::optional<ExtractError> refused_name(std::string_view stored);

// One component of an entry name (no "/") made safe as a file name: forbidden and control
// characters removed, dot-only names and device names emptied, trailing dots and spaces cut,
// at most 255 bytes. The result may be empty.
std::string sanitize_path_component(std::string_view component);

// True when `target` lies within `base` after both are normalised textually ("." dropped, ".."
// removing the component before it), compared component by component.
bool is_within_base(const std::filesystem::path &target, const std::filesystem::path &base);

// Why one entry could not be written: its data (unreadable, corrupt, a wrong length or CRC-32),
// the file system, or a stop request.
struct EntryWriteFailure {
  enum class Kind { Data, Io, Cancelled };
  Kind kind = Kind::Io;
  archive::ArchiveError data; // Data
  std::error_code io;         // Io
};

// Streams one entry's content into a new temporary file beside `target` and renames it over
// `target` once the whole content is written, checked and flushed; on failure the temporary file
// is removed and `target` is left as it was. The parent folder must exist.
std::expected<void, EntryWriteFailure> write_entry_file(const archive::ZipReader &reader,
                                                        const archive::ZipEntry &entry,
                                                        const std::filesystem::path &target,
                                                        std::stop_token stop = {});

// Unpacks `archive` (a whole ZIP archive) below the existing folder `destination`. Each file is
// written to a temporary name beside its target and renamed when complete, so a failure leaves
// the earlier entries and never a cut-short file. The first failure ends the extraction.
std::expected<void, ExtractError> extract_zip_archive(std::string_view archive,
                                                      const std::filesystem::path &destination,
                                                      const EventSender *events = nullptr,
                                                      std::stop_token stop = {},
                                                      UnsafeNames unsafe = UnsafeNames::clean);
// The same for a ZIP archive in a file, read entry by entry (never whole into memory); a file
// that cannot be opened is a Zip error.
std::expected<void, ExtractError> extract_zip_file(const std::filesystem::path &archive,
                                                   const std::filesystem::path &destination,
                                                   const EventSender *events = nullptr,
                                                   std::stop_token stop = {},
                                                   UnsafeNames unsafe = UnsafeNames::clean);

// Unpacks `archive` (a whole gzip-compressed tar archive) below the existing folder
// `destination`, cleaning names and capping sizes as for ZIP archives; data is streamed through
// the decompressor. Programs (an execute bit in the archive) stay runnable. Links are not made
// on disk: each becomes a copy of the file it names inside the archive (one naming nothing there
// is left out); a link that leads outside fails with PathTraversal. Failures of the archive's
// data or of the file system are Tar errors. Meant for a staging folder: a failure leaves what
// was written so far.
std::expected<void, ExtractError> extract_tar_gz_archive(std::string_view archive,
                                                         const std::filesystem::path &destination,
                                                         const EventSender *events = nullptr,
                                                         std::stop_token stop = {},
                                                         UnsafeNames unsafe = UnsafeNames::clean);
// The same for a gzip-compressed tar archive in a file, read a block at a time.
std::expected<void, ExtractError> extract_tar_gz_file(const std::filesystem::path &archive,
                                                      const std::filesystem::path &destination,
                                                      const EventSender *events = nullptr,
                                                      std::stop_token stop = {},
                                                      UnsafeNames unsafe = UnsafeNames::clean);

} // namespace corvane::install

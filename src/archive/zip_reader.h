// Reading ZIP archives: the central directory in its order, entries by raw name, and the content of
// stored, deflate and zstd entries, checked against their size and CRC-32.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_error.h"
#include "platform/file.h"

namespace corvane::archive {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
// What an entry read whole may hold: those are documents and class files, far smaller.
inline constexpr std::uint64_t kWholeEntryLimit = std::uint64_t{64} << 20;
// The Format detail of bytes that hold no end-of-directory record (not a ZIP archive at all).
inline constexpr const char *kNoEndRecord = "no end of central directory";

// Compression methods as the ZIP format numbers them.
enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct ZipEntry {
  std::string name;                  // raw bytes as stored; not decoded, not checked as a path
  std::uint16_t version_made_by = 0; // high byte: the host system (3: Unix)
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0; // from the start of the file

  bool is_directory() const { return !name.empty() && name.back() == '/'; }
  // The Unix mode in the external attributes, when the entry was made on Unix and carries one.
  std::optional<std::uint32_t> unix_mode() const {
    if ((version_made_by >> 8) != 3 || (external_attributes >> 16) == 0) return std::nullopt;
    return external_attributes >> 16;
  }
};

class ZipReader {
public:
  // Opens the file and reads its central directory. A file that cannot be opened is an `Open`
  // error; one that is not a (supported) ZIP archive is a `Format` or `Unsupported` error.
  static std::expected<ZipReader, ArchiveError> open(const std::filesystem::path &path);
  // Reads an archive held in memory; `bytes` must outlive the reader.
  static std::expected<ZipReader, ArchiveError> open_memory(std::string_view bytes);

  ZipReader(ZipReader &&other) noexcept;
  ZipReader &operator=(ZipReader &&other) noexcept;
  ZipReader(const ZipReader &) = delete;
  ZipReader &operator=(const ZipReader &) = delete;
  ~ZipReader();

  // In central-directory order.
  const std::vector<ZipEntry> &entries() const { return entries_; }

  // The first entry whose raw name equals `name` byte for byte, or null.
  const ZipEntry *find(std::string_view name) const;

  // Streams the entry's content to `sink` in pieces; the content is checked as it goes (never more
  // than the recorded size) and its CRC-32 at the end. A sink error ends the read with that error.
  // Entries may be read from several threads at once.
  using Sink = std::function<std::expected<void, ArchiveError>(std::string_view)>;
  std::expected<void, ArchiveError> read_to(const ZipEntry &entry, const Sink &sink) const;

  // What must hold before the content can be read (no encryption, a known method, a sound local
  // header, data inside the archive), with the errors read_to would give.
  std::expected<void, ArchiveError> check_entry(const ZipEntry &entry) const;
  // The first four bytes of the entry's local header (kLocalHeaderSignature when sound).
  std::expected<std::uint32_t, ArchiveError> local_header_signature(const ZipEntry &entry) const;

  // The whole content of the entry, held in memory: an entry that records more than `limit`
  // bytes is refused unread (a few kilobytes can inflate to gigabytes).
  std::expected<std::string, ArchiveError> read(const ZipEntry &entry,
                                                std::uint64_t limit = kWholeEntryLimit) const;
  std::expected<std::string, ArchiveError> read(std::string_view name) const;

private:
  ZipReader() = default;
  std::expected<void, ArchiveError> read_directory(std::uint64_t file_size);
  std::expected<void, ArchiveError> read_at(std::uint64_t offset, void *out,
                                            std::size_t size) const;
  std::expected<std::uint64_t, ArchiveError> data_start(const ZipEntry &entry) const;
  platform::File file_; // the archive file, closed for an archive in memory
  std::string_view memory_;
  std::uint64_t directory_offset_ = 0; // entry data never reaches past the central directory
  std::vector<ZipEntry> entries_;
};

} // namespace corvane::archive

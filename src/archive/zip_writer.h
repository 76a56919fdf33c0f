// Writing ZIP archives in memory: stored, deflate and zstd entries and folders, in the order added.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "archive/zip_error.h"
#include "archive/zip_reader.h"

namespace corvane::archive {

class ZipWriter {
public:
  // Adds a file entry with its raw name. Fails only when a name or content exceeds what a ZIP
  // archive without its 64-bit extension can hold.
  std::expected<void, ArchiveError> add(std::string_view name, std::string_view content,
                                        Method method = Method::Deflate);
  // Adds a folder entry; a "/" is appended to the name when it lacks one.
  std::expected<void, ArchiveError> add_directory(std::string_view name);

  // Adds an entry under its raw name exactly as given, as a folder entry when `folder` (a name
  // ending in a backslash stays as it is) with the permission bits of `unix_mode` when given, else
  // the defaults of a file or folder entry.
  std::expected<void, ArchiveError> add_raw(std::string_view name, std::string_view content,
                                            Method method, bool folder,
                                            std::optional<std::uint32_t> unix_mode);

  // The central directory and its end record are appended; the writer is left empty.
  std::expected<std::string, ArchiveError> finish();

private:
  std::expected<void, ArchiveError> add_entry(std::string_view name, std::string_view content,
                                              Method method, bool folder,
                                              std::optional<std::uint32_t> unix_mode);
  std::string data_;
  std::string directory_;
  std::size_t count_ = 0;
};

} // namespace corvane::archive

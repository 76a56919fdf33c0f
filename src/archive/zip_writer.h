// Writing ZIP archives in memory: stored, deflate and zstd entries and folders, in the order added.
#pragma once

#include <expected>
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

  // The central directory and its end record are appended; the writer is left empty.
  std::expected<std::string, ArchiveError> finish();

private:
  std::expected<void, ArchiveError> add_entry(std::string_view name, std::string_view content,
                                              Method method);
  std::string data_;
  std::string directory_;
  std::size_t count_ = 0;
};

} // namespace corvane::archive

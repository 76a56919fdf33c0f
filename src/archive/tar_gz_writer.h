// Writing gzip-compressed tar archives in memory (ustar entries: files with their mode, folders,
// symbolic and hard links), in the order added, as the Java runtimes of Linux are published.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::archive {

class TarGzWriter {
public:
  // A file entry; `mode` is its permission bits (0755 for a program). Fails for a name longer
  // than the ustar header holds.
  std::expected<void, std::string> add(std::string_view name, std::string_view content,
                                       std::uint32_t mode = 0644);
  // A folder entry; a "/" is appended to the name when it lacks one.
  std::expected<void, std::string> add_directory(std::string_view name);
  // A symbolic link (`hard` false) or a hard link named `name` that points at `target`.
  std::expected<void, std::string> add_link(std::string_view name, std::string_view target,
                                            bool hard = false);
  // The archive: the entries, two zero blocks, all compressed as one gzip member at zlib's
  // `level` (1 is fastest; -1 its default).
  std::expected<std::string, std::string> finish(int level = -1) const;

private:
  std::expected<void, std::string> header(std::string_view name, char type, std::uint64_t size,
                                          std::uint32_t mode, std::string_view link);
  std::string tar_;
};

} // namespace corvane::archive

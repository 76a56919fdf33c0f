// A temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::testkit {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  // Writes a file below the folder, creating its parents; returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path &path);

} // namespace corvane::testkit

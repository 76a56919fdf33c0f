// Temporary folders for tests.
#include "testkit/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/path_text.h"
#include "util/paths.h"

namespace corvane::testkit {

// Makes a uniquely named folder for a test, writes files into it and removes it with everything
// inside when the object goes. A free function reads whole files back as bytes.
TempDir::TempDir() {
  // A fresh name each time: create_directory tells whether the folder was made here.
  const auto base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "corvane-test-%08x%08x", random(), random());
    std::error_code ec;
    // False without an error means the folder already existed, so the loop tries another name; a
    // real error ends it at once.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
    if (ec) throw std::runtime_error("cannot make a temporary folder: " + ec.message());
  }
  throw std::runtime_error("cannot make a temporary folder: every name was taken");
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
  auto p = path_ / platform::path_from_utf8(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// A file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace corvane::testkit

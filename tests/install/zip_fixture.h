// ZIP archives for the extraction tests, written by the archive module, and the few patches that
// make them damaged or lying in a chosen way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "archive/zip_writer.h"

namespace corvane::testkit {

struct ZipItem {
  std::string name; // ending in "/": a folder entry
  std::string content;
  archive::Method method = archive::Method::Deflate;
};

inline std::string make_zip(const std::vector<ZipItem> &items) {
  archive::ZipWriter writer;
  for (const auto &item : items) {
    if (item.name.ends_with('/'))
      EXPECT_TRUE(writer.add_directory(item.name).has_value());
    else
      EXPECT_TRUE(writer.add(item.name, item.content, item.method).has_value());
  }
  return writer.finish().value();
}

inline std::uint32_t zip_get32(const std::string &b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
inline std::uint16_t zip_get16(const std::string &b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
inline void zip_set32(std::string &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Offset of the central-directory record of entry `index` (archives without comments).
inline std::size_t central_record_at(const std::string &zip, std::size_t index) {
  std::size_t pos = zip_get32(zip, zip.size() - 22 + 16);
  for (std::size_t i = 0; i < index; ++i)
    pos += 46 + zip_get16(zip, pos + 28) + zip_get16(zip, pos + 30) + zip_get16(zip, pos + 32);
  return pos;
}
inline std::size_t local_header_at(const std::string &zip, std::size_t index) {
  return zip_get32(zip, central_record_at(zip, index) + 42);
}
inline std::size_t entry_data_at(const std::string &zip, std::size_t index) {
  std::size_t local = local_header_at(zip, index);
  return local + 30 + zip_get16(zip, local + 26) + zip_get16(zip, local + 28);
}
// The size the directory records for entry `index`.
inline void set_recorded_size(std::string &zip, std::size_t index, std::uint32_t size) {
  zip_set32(zip, central_record_at(zip, index) + 24, size);
}
inline void set_recorded_crc(std::string &zip, std::size_t index, std::uint32_t crc) {
  zip_set32(zip, central_record_at(zip, index) + 16, crc);
}

// Every file and folder below `root`, as relative generic paths ("a/b.txt"; folders end in "/").
inline std::set<std::string> tree_of(const std::filesystem::path &root) {
  std::set<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    auto rel = e.path().lexically_relative(root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

} // namespace corvane::testkit

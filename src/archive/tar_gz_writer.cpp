// The tar writer: 512-byte ustar headers with octal fields and their checksum, then deflate
// with a gzip wrapper.
#include "archive/tar_gz_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace corvane::archive {

namespace {

// Builds the tar image in `tar_`, held in memory, and compresses it only at the end. add,
// add_directory and add_link all go through header, which checks the name and link before it
// appends a block, so a refused entry leaves the earlier ones untouched. finish works on a copy,
// so it can be called again, and entries can still be added after it.
constexpr std::size_t kBlock = 512;

// An empty view may have no data pointer at all, which memcpy must never be given.
void put(char *at, std::string_view text) { std::copy(text.begin(), text.end(), at); }

// Writes width - 1 octal digits padded with zeros, and snprintf ends them with a NUL in the last
// byte: 0755 in a field of 8 becomes `0000755`.
void octal(char *field, std::size_t width, std::uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

} // namespace

std::expected<void, std::string> TarGzWriter::header(std::string_view name, char type,
                                                     std::uint64_t size, std::uint32_t mode,
                                                     std::string_view link) {
  char block[kBlock] = {};
  std::string_view prefix, rest = name;
  if (name.size() > 100) {
    // ustar keeps up to 155 bytes of leading folders apart from the last 100 bytes.
    auto slash = name.rfind('/', name.size() - 2);
    while (slash != std::string_view::npos && name.size() - slash - 1 > 100)
      slash = std::string_view::npos;
    if (slash == std::string_view::npos || slash > 155)
      return std::unexpected("name too long for a tar header: " + std::string(name));
    prefix = name.substr(0, slash);
    rest = name.substr(slash + 1);
  }
  if (link.size() > 100) return std::unexpected("link too long: " + std::string(link));
  put(block, rest);
  octal(block + 100, 8, mode & 07777);
  octal(block + 108, 8, 0);
  octal(block + 116, 8, 0);
  octal(block + 124, 12, size);
  octal(block + 136, 12, 1686576351); // a fixed time: the same entries give the same bytes
  block[156] = type;
  put(block + 157, link);
  std::memcpy(block + 257, "ustar", 6);
  std::memcpy(block + 263, "00", 2);
  put(block + 345, prefix);
  // The checksum counts its own eight bytes as spaces. The highest sum, 512 * 255 = 130560, is
  // 377000 in octal, so six digits hold it.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block)
    sum += c;
  std::snprintf(block + 148, 8, "%06o", sum);
  tar_.append(block, kBlock);
  return {};
}

std::expected<void, std::string> TarGzWriter::add(std::string_view name, std::string_view content,
                                                  std::uint32_t mode) {
  if (auto h = header(name, '0', content.size(), mode, {}); !h) return h;
  tar_.append(content);
  // Fills the content up to a whole block: 1000 bytes get 24 more, while 1024 or 0 get none thanks
  // to the outer modulo.
  tar_.append((kBlock - content.size() % kBlock) % kBlock, '\0');
  return {};
}

std::expected<void, std::string> TarGzWriter::add_directory(std::string_view name) {
  std::string n(name);
  if (!n.ends_with('/')) n += '/';
  return header(n, '5', 0, 0755, {});
}

std::expected<void, std::string> TarGzWriter::add_link(std::string_view name,
                                                       std::string_view target, bool hard) {
  return header(name, hard ? '1' : '2', 0, 0777, target);
}

std::expected<std::string, std::string> TarGzWriter::finish(int level) const {
  std::string tar = tar_;
  tar.append(2 * kBlock, '\0');
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("cannot start the gzip encoder"));
  // Sized for the worst case, so that one deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&z, tar.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(std::string("gzip compression failed"));
  return out;
}

} // namespace corvane::archive

// ZIP writing into memory, with fixed time stamps so the same input gives the same bytes.
#include "archive/zip_writer.h"

#include <cstdint>
#include <limits>
#include <zlib.h>
#include <zstd.h>

#include "platform/utf8.h"
#include "util/text.h"

namespace corvane::archive {

namespace {

// Builds a ZIP archive in two growing strings: one takes each entry's local header and packed
// bytes, the other the matching central directory record. The add calls all lead to add_entry,
// which checks the limits and compresses before it writes, so a refused entry leaves both strings
// unchanged. finish puts the directory behind the data, adds the end record and empties the writer
// for reuse. Numbers go out low byte first, whatever the byte order of the host.
void put16(std::string &out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string &out, std::uint32_t v) {
  // For example 0x04034b50 is written as the bytes 50 4B 03 04, the "PK" signature of a local
  // header.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
// One below 0xFFFFFFFF, because ZIP reserves that value in a 32-bit size or offset field to point
// to a ZIP64 record.
constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max() - 1;

ArchiveError too_large(std::string what) {
  return {ArchiveError::Kind::TooLarge, std::move(what), {}};
}

std::expected<std::string, ArchiveError> compress(std::string_view content, Method method) {
  if (method == Method::Stored) return std::string(content);
  if (method == Method::Zstd) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    // The return value is either a size or an error code, so it must be tested before it is used
    // to cut the buffer.
    if (ZSTD_isError(n)) return std::unexpected(too_large(ZSTD_getErrorName(n)));
    out.resize(n);
    return out;
  }
  z_stream stream{};
  // Negative window bits give a raw deflate stream without zlib's own header and checksum, which
  // is what a ZIP entry holds.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return std::unexpected(too_large("deflate initialisation failed"));
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer has deflateBound's worst-case size, so one call takes all the input and anything
  // but Z_STREAM_END is a failure.
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::unexpected(too_large("deflate did not finish"));
  return out;
}

} // namespace

std::expected<void, ArchiveError> ZipWriter::add(std::string_view name, std::string_view content,
                                                 Method method) {
  // A trailing "/" only changes the attributes to those of a folder; content and method are passed
  // on unchanged.
  return add_entry(name, content, method, !name.empty() && name.back() == '/', std::nullopt);
}

std::expected<void, ArchiveError> ZipWriter::add_raw(std::string_view name,
                                                     std::string_view content, Method method,
                                                     bool folder,
                                                     std::optional<std::uint32_t> unix_mode) {
  return add_entry(name, content, method, folder, unix_mode);
}

std::expected<void, ArchiveError> ZipWriter::add_directory(std::string_view name) {
  std::string folder(name);
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return add_entry(folder, {}, Method::Stored, true, std::nullopt);
}

std::expected<void, ArchiveError> ZipWriter::add_entry(std::string_view name,
                                                       std::string_view content, Method method,
                                                       bool folder,
                                                       std::optional<std::uint32_t> unix_mode) {
  if (name.size() > 0xFFFF) return std::unexpected(too_large("entry name"));
  if (content.size() > kLimit)
    return std::unexpected(too_large("entry `" + std::string(name) + "`"));
  if (count_ >= 0xFFFF) return std::unexpected(too_large("number of entries"));
  auto packed = compress(content, method);
  if (!packed) return std::unexpected(packed.error());
  // The fixed part of a local header is 30 bytes: 4 + 5*2 + 3*4 + 2*2. This check also keeps the
  // 32-bit cast of the offset below from losing bits.
  if (data_.size() + 30 + name.size() + packed->size() > kLimit)
    return std::unexpected(too_large("archive size"));

  const auto crc = static_cast<std::uint32_t>(::crc32(
      0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())));
  const std::uint16_t needed = method == Method::Zstd ? 63 : 20;
  bool ascii = true;
  for (char c : name)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Bit 11 declares the name to be UTF-8. Pure ASCII names don't need it, and names in another
  // encoding are written as raw bytes without it.
  const std::uint16_t flags = !ascii && platform::is_valid_utf8(name) ? 0x0800 : 0;
  // Taken before the header is appended, since the directory record must point to the header's
  // first byte.
  const auto offset = static_cast<std::uint32_t>(data_.size());

  put32(data_, 0x04034b50);
  put16(data_, needed);
  put16(data_, flags);
  put16(data_, static_cast<std::uint16_t>(method));
  put16(data_, 0);
  put16(data_, kDosDate);
  put32(data_, crc);
  put32(data_, static_cast<std::uint32_t>(packed->size()));
  put32(data_, static_cast<std::uint32_t>(content.size()));
  put16(data_, static_cast<std::uint16_t>(name.size()));
  put16(data_, 0);
  data_.append(name);
  data_.append(*packed);

  put32(directory_, 0x02014b50);
  put16(directory_, 0x0300 | needed); // made on Unix
  put16(directory_, needed);
  put16(directory_, flags);
  put16(directory_, static_cast<std::uint16_t>(method));
  put16(directory_, 0);
  put16(directory_, kDosDate);
  put32(directory_, crc);
  put32(directory_, static_cast<std::uint32_t>(packed->size()));
  put32(directory_, static_cast<std::uint32_t>(content.size()));
  put16(directory_, static_cast<std::uint16_t>(name.size()));
  put16(directory_, 0);
  put16(directory_, 0);
  put16(directory_, 0);
  put16(directory_, 0);
  std::uint32_t mode = folder ? 040755u : 0100644u;
  // The file type comes from `folder` alone: a mode of 0120777 with `folder` false is written as
  // 0100777.
  if (unix_mode) mode = (folder ? 040000u : 0100000u) | (*unix_mode & 07777u);
  // The Unix mode sits in the upper 16 bits and the DOS folder attribute in the lower: a default
  // folder gives 0x41ED0010, a default file 0x81A40000.
  put32(directory_, mode << 16 | (folder ? 0x10u : 0u));
  put32(directory_, offset);
  directory_.append(name);
  ++count_;
  return {};
}

std::expected<std::string, ArchiveError> ZipWriter::finish() {
  // Checked before data_ is moved away, so a refusal keeps the entries.
  if (data_.size() + directory_.size() > kLimit) return std::unexpected(too_large("archive size"));
  std::string out = std::move(data_);
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory_);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(count_));
  put16(out, static_cast<std::uint16_t>(count_));
  put32(out, static_cast<std::uint32_t>(directory_.size()));
  put32(out, directory_offset);
  put16(out, 0);
  // A moved-from string has unspecified content, so it is cleared explicitly before the writer can
  // be used again.
  data_.clear();
  directory_.clear();
  count_ = 0;
  return out;
}

} // namespace corvane::archive

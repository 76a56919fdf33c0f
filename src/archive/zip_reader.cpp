// ZIP reading over a POSIX descriptor with positioned reads, so entries can be read concurrently.
#include "archive/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <zlib.h>
#include <zstd.h>

namespace corvane::archive {

namespace {

// Finds the end record of a ZIP archive, loads the central directory into a list of entries and
// decodes their content on request. open and open_memory set the source, a file or a view of
// memory, and then run read_directory, which checks the records and turns their offsets into
// positions in that source. Content goes from data_start, which checks the local header, through a
// decoder chosen by method, to the caller's sink. The const methods change no member, and each
// read has its own decoder and buffer.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// Both the largest compressed piece fed to a decoder and the size of the decoders' output buffers
// on the stack.
constexpr std::size_t kChunk = 64 * 1024;

// ZIP numbers are little-endian: the bytes 34 12 (hex) give 0x1234.
std::uint16_t u16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would not
// fit a signed int once shifted by 24.
std::uint32_t u32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ArchiveError format_error(std::string detail) {
  return {ArchiveError::Kind::Format, std::move(detail), {}};
}
ArchiveError unsupported(std::string detail) {
  return {ArchiveError::Kind::Unsupported, std::move(detail), {}};
}
ArchiveError io_error(std::error_code ec) { return {ArchiveError::Kind::Io, {}, ec}; }

// Reads exactly `size` bytes at `offset`; running short of the file is a format error.
std::expected<void, ArchiveError> read_at(const platform::File &file, std::uint64_t offset,
                                          void *out, std::size_t size) {
  auto *p = static_cast<char *>(out);
  // A read may return fewer bytes than asked for, so the rest is requested until `size` reaches
  // zero.
  while (size > 0) {
    auto n = file.read_at(std::span(p, size), offset);
    if (!n) return std::unexpected(io_error(n.error()));
    // Zero bytes read means the end of the file; without this exit the loop would never finish.
    if (*n == 0) return std::unexpected(format_error("unexpected end of file"));
    p += *n;
    offset += *n;
    size -= *n;
  }
  return {};
}

std::string entry_error(const ZipEntry &entry, std::string_view what) {
  return "entry `" + entry.name + "`: " + std::string(what);
}

// One decompressor per method, fed compressed pieces, giving uncompressed pieces to `emit`.
class Decoder {
public:
  // Virtual because read_to destroys the decoders through a pointer to this base.
  virtual ~Decoder() = default;
  // Returns false on corrupt data.
  virtual bool feed(std::string_view in, const std::function<bool(std::string_view)> &emit) = 0;
  // Asked after the last piece, to tell a complete stream from one that was cut off.
  virtual bool finished() const = 0;
};

// Stored data has no end marker, so finished has nothing to wait for, and a short entry is caught
// by the size check in read_to.
class StoredDecoder final : public Decoder {
public:
  bool feed(std::string_view in, const std::function<bool(std::string_view)> &emit) override {
    return emit(in);
  }
  bool finished() const override { return true; }
};

class InflateDecoder final : public Decoder {
public:
  // Negative window bits select raw deflate data, since ZIP entries carry no zlib header or
  // trailer.
  InflateDecoder() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~InflateDecoder() override {
    if (ok_) inflateEnd(&stream_);
  }
  bool feed(std::string_view in, const std::function<bool(std::string_view)> &emit) override {
    if (!ok_) return false;
    if (done_) return true; // bytes after the end of the stream are ignored
    // The cast is needed because next_in may be declared without const; inflate only reads the
    // input.
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
    unsigned char out[kChunk];
    for (;;) {
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      std::size_t produced = sizeof out - stream_.avail_out;
      // Output is passed on before the end of the stream is handled, so the bytes produced by the
      // final call are not lost.
      if (produced > 0 && !emit({reinterpret_cast<char *>(out), produced})) return false;
      if (rc == Z_STREAM_END) {
        done_ = true;
        return true;
      }
      // Z_BUF_ERROR means no progress was possible: fine when the input is used up, else corrupt.
      if (rc == Z_BUF_ERROR) return stream_.avail_in == 0;
      // Room left in the output means nothing is pending. If the output was filled exactly,
      // another round runs even without input, and Z_BUF_ERROR then ends it as a success.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return true;
    }
  }
  bool finished() const override { return done_; }

private:
  z_stream stream_{};
  // Whether inflateInit2 succeeded; if not, feed fails and there is no state to release.
  bool ok_ = false;
  bool done_ = false;
};

class ZstdDecoder final : public Decoder {
public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
  bool feed(std::string_view in, const std::function<bool(std::string_view)> &emit) override {
    // The context is null when zstd could not allocate it; the destructor may still pass that to
    // ZSTD_freeDCtx, which accepts null.
    if (ctx_ == nullptr) return false;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    unsigned char out[kChunk];
    // Keep calling while input remains or the last call filled the output (more may be pending).
    for (;;) {
      ZSTD_outBuffer output{out, sizeof out, 0};
      std::size_t rc = ZSTD_decompressStream(ctx_, &output, &input);
      if (ZSTD_isError(rc)) return false;
      last_ = rc;
      if (output.pos > 0 && !emit({reinterpret_cast<char *>(out), output.pos})) return false;
      if (input.pos == input.size && output.pos < output.size) break;
    }
    return true;
  }
  bool finished() const override { return last_ == 0; }

private:
  ZSTD_DCtx *ctx_;
  // Starts nonzero so that an entry without any compressed bytes does not pass for a complete
  // frame.
  std::size_t last_ = 1;
};

} // namespace

std::expected<void, ArchiveError> ZipReader::read_at(std::uint64_t offset, void *out,
                                                     std::size_t size) const {
  // An open file takes precedence, so the memory view is used only while `file_` is closed.
  if (file_.is_open()) return archive::read_at(file_, offset, out, size);
  // The offset is tested first so the subtraction cannot wrap. With 100 bytes in memory, 20 bytes
  // at offset 90 fail because only 10 remain.
  if (offset > memory_.size() || memory_.size() - offset < size)
    return std::unexpected(format_error("unexpected end of file"));
  std::memcpy(out, memory_.data() + offset, size);
  return {};
}

std::expected<ZipReader, ArchiveError> ZipReader::open(const std::filesystem::path &path) {
  ZipReader reader;
  auto file = platform::open_file(path);
  if (!file) return std::unexpected(ArchiveError{ArchiveError::Kind::Open, {}, file.error()});
  // Must be in place before read_directory, whose reads choose their source by whether this file
  // is open.
  reader.file_ = std::move(*file);
  auto info = reader.file_.info();
  if (!info) return std::unexpected(io_error(info.error()));
  // Opening a folder can succeed on POSIX systems, so it is turned away here with a clear cause
  // instead of failing at the first read.
  if (info->kind == platform::FileKind::directory)
    return std::unexpected(ArchiveError{
        ArchiveError::Kind::Open, {}, std::make_error_code(std::errc::is_a_directory)});
  if (auto r = reader.read_directory(info->size); !r) return std::unexpected(r.error());
  return reader;
}

std::expected<ZipReader, ArchiveError> ZipReader::open_memory(std::string_view bytes) {
  ZipReader reader;
  reader.memory_ = bytes;
  if (auto r = reader.read_directory(bytes.size()); !r) return std::unexpected(r.error());
  return reader;
}

std::expected<void, ArchiveError> ZipReader::read_directory(std::uint64_t file_size) {
  ZipReader &reader = *this;
  // Also keeps tail_size - kEndSize below from wrapping.
  if (file_size < kEndSize) return std::unexpected(format_error(kNoEndRecord));

  // The end record sits in the last 22 bytes plus a comment of at most 65535 bytes.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + 0xFFFF));
  std::string tail(tail_size, '\0');
  const std::uint64_t tail_start = file_size - tail_size;
  if (auto r = reader.read_at(tail_start, tail.data(), tail_size); !r)
    return std::unexpected(r.error());
  const auto *t = reinterpret_cast<const unsigned char *>(tail.data());
  std::optional<std::size_t> end_pos;
  std::optional<std::size_t> loose_pos; // a candidate followed by extra bytes after its comment
  // Scans backwards from the last place a record fits. The test runs before the decrement, so i =
  // 0 is still visited and the unsigned index never wraps; a tail of 22 bytes gives just i = 0.
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (u32(t + i) != kEndSignature) continue;
    std::size_t comment = u16(t + i + 20);
    // A comment that ends exactly at the end of the file settles the search, even if a loose
    // candidate was already seen nearer the end.
    if (i + kEndSize + comment == tail_size) {
      end_pos = i;
      break;
    }
    if (!loose_pos && i + kEndSize + comment <= tail_size) loose_pos = i;
  }
  if (!end_pos) end_pos = loose_pos;
  if (!end_pos) return std::unexpected(format_error(kNoEndRecord));
  const unsigned char *e = t + *end_pos;
  const std::uint64_t end_offset = tail_start + *end_pos;
  const std::uint16_t disk = u16(e + 4), directory_disk = u16(e + 6);
  const std::uint16_t disk_entries = u16(e + 8), total_entries = u16(e + 10);
  const std::uint32_t directory_size = u32(e + 12), directory_offset = u32(e + 16);
  // The ZIP64 locator is 20 bytes long and sits right before the end record; the position test
  // keeps the look back inside `tail`.
  if (*end_pos >= 20 && u32(e - 20) == kZip64LocatorSignature)
    return std::unexpected(unsupported("ZIP64 extension"));
  // All bits set in one of these fields means that the real value is in a ZIP64 record.
  if (total_entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
    return std::unexpected(unsupported("ZIP64 extension"));
  if (disk != 0 || directory_disk != 0 || disk_entries != total_entries)
    return std::unexpected(unsupported("multi-disk archive"));
  // Added in 64 bits so the sum cannot wrap. Passing this test also keeps `shift` from going below
  // zero and limits the directory buffer to the size of the archive.
  if (std::uint64_t{directory_offset} + directory_size > end_offset)
    return std::unexpected(format_error("central directory outside the file"));
  // Bytes in front of the archive (a self-extracting stub) shift every recorded offset.
  const std::uint64_t shift = end_offset - directory_size - directory_offset;
  reader.directory_offset_ = directory_offset + shift;

  std::string directory(directory_size, '\0');
  if (auto r = reader.read_at(reader.directory_offset_, directory.data(), directory.size()); !r)
    return std::unexpected(r.error());
  const auto *d = reinterpret_cast<const unsigned char *>(directory.data());
  std::size_t pos = 0;
  reader.entries_.reserve(total_entries);
  for (std::size_t i = 0; i < total_entries; ++i) {
    // `pos` never exceeds the directory size, so the subtraction cannot wrap, and the fixed part
    // must be there before its signature is read.
    if (directory.size() - pos < kCentralSize || u32(d + pos) != kCentralSignature)
      return std::unexpected(
          format_error("damaged central directory at entry " + std::to_string(i)));
    const unsigned char *c = d + pos;
    const std::size_t name_len = u16(c + 28), extra_len = u16(c + 30), comment_len = u16(c + 32);
    const std::size_t record = kCentralSize + name_len + extra_len + comment_len;
    // A second length test is needed because the name, extra field and comment lengths are known
    // only once the fixed part has been read.
    if (directory.size() - pos < record)
      return std::unexpected(
          format_error("damaged central directory at entry " + std::to_string(i)));
    ZipEntry entry;
    entry.version_made_by = u16(c + 4);
    entry.flags = u16(c + 8);
    entry.method = u16(c + 10);
    entry.crc32 = u32(c + 16);
    entry.compressed_size = u32(c + 20);
    entry.size = u32(c + 24);
    entry.external_attributes = u32(c + 38);
    const std::uint32_t local = u32(c + 42);
    entry.name.assign(reinterpret_cast<const char *>(c + kCentralSize), name_len);
    if (entry.compressed_size == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || local == 0xFFFFFFFF)
      return std::unexpected(unsupported("ZIP64 extension"));
    // Recorded offsets count from the start of the archive proper, so the stub length is added to
    // get a position in the file.
    entry.local_header_offset = local + shift;
    if (entry.local_header_offset >= reader.directory_offset_)
      return std::unexpected(
          format_error(entry_error(entry, "local header outside the data area")));
    reader.entries_.push_back(std::move(entry));
    pos += record;
  }
  return {};
}

// Moving the vector hands over its buffer, so entry pointers obtained from find stay valid and now
// belong to the new reader.
ZipReader::ZipReader(ZipReader &&other) noexcept
    : file_(std::move(other.file_)), memory_(other.memory_),
      directory_offset_(other.directory_offset_), entries_(std::move(other.entries_)) {}

ZipReader &ZipReader::operator=(ZipReader &&other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    memory_ = other.memory_;
    directory_offset_ = other.directory_offset_;
    entries_ = std::move(other.entries_);
  }
  return *this;
}

ZipReader::~ZipReader() = default;

// A linear search: with duplicate names the earliest directory record wins. The pointer refers
// into `entries_` and must not outlive it.
const ZipEntry *ZipReader::find(std::string_view name) const {
  for (const auto &entry : entries_)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Gives the position of the first content byte. check_entry and read_to both rely on it, which is
// why they report the same errors.
std::expected<std::uint64_t, ArchiveError> ZipReader::data_start(const ZipEntry &entry) const {
  if (entry.flags & 0x1) return std::unexpected(unsupported(entry_error(entry, "encrypted entry")));
  switch (static_cast<Method>(entry.method)) {
  case Method::Stored:
    // Stored content is not transformed, so two different sizes contradict each other.
    if (entry.compressed_size != entry.size)
      return std::unexpected(format_error(entry_error(entry, "stored sizes differ")));
    break;
  case Method::Deflate:
  case Method::Zstd:
    break;
  default:
    return std::unexpected(
        unsupported(entry_error(entry, "compression method " + std::to_string(entry.method))));
  }
  unsigned char local[kLocalSize];
  if (auto r = read_at(entry.local_header_offset, local, sizeof local); !r)
    return std::unexpected(r.error());
  if (u32(local) != kLocalSignature)
    return std::unexpected(format_error(entry_error(entry, "damaged local header")));
  // The name and extra lengths come from the local header because its extra field may differ from
  // the directory's. A header at 0 with a 5-byte name and no extra field puts the data at 35.
  const std::uint64_t start =
      entry.local_header_offset + kLocalSize + u16(local + 26) + u16(local + 28);
  // Comparing the remaining space instead of adding the size avoids overflow, and keeps the
  // content from running into the central directory.
  if (start > directory_offset_ || directory_offset_ - start < entry.compressed_size)
    return std::unexpected(format_error(entry_error(entry, "data outside the data area")));
  return start;
}

std::expected<void, ArchiveError> ZipReader::check_entry(const ZipEntry &entry) const {
  auto start = data_start(entry);
  if (!start) return std::unexpected(start.error());
  return {};
}

// Skips the checks of data_start, so it also answers for encrypted entries and unknown methods;
// comparing the value is left to the caller.
std::expected<std::uint32_t, ArchiveError>
ZipReader::local_header_signature(const ZipEntry &entry) const {
  unsigned char sig[4];
  if (auto r = read_at(entry.local_header_offset, sig, sizeof sig); !r)
    return std::unexpected(r.error());
  return u32(sig);
}

// Pieces reach the sink before the final size and CRC-32 checks, so a caller must discard what it
// received if this returns an error.
std::expected<void, ArchiveError> ZipReader::read_to(const ZipEntry &entry,
                                                     const Sink &sink) const {
  auto start = data_start(entry);
  if (!start) return std::unexpected(start.error());
  const std::uint64_t data_start = *start;
  std::unique_ptr<Decoder> decoder;
  switch (static_cast<Method>(entry.method)) {
  case Method::Stored:
    decoder = std::make_unique<StoredDecoder>();
    break;
  case Method::Zstd:
    decoder = std::make_unique<ZstdDecoder>();
    break;
  // Only Deflate can arrive here, since data_start has refused the unknown methods.
  default:
    decoder = std::make_unique<InflateDecoder>();
    break;
  }

  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  // Decoders report only true or false, so the sink's own error is kept here while feed unwinds.
  std::optional<ArchiveError> sink_error;
  bool too_long = false;
  auto emit = [&](std::string_view piece) {
    // `produced` never exceeds entry.size, so this cannot wrap. With 90 of 100 bytes produced, a
    // piece of 20 is refused before the sink sees any of it.
    if (entry.size - produced < piece.size()) {
      too_long = true;
      return false;
    }
    produced += piece.size();
    crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef *>(piece.data()),
                                             static_cast<uInt>(piece.size())));
    if (auto r = sink(piece); !r) {
      sink_error = r.error();
      return false;
    }
    return true;
  };
  std::string buffer(kChunk, '\0');
  std::uint64_t left = entry.compressed_size;
  std::uint64_t offset = data_start;
  while (left > 0) {
    // An entry of 150000 compressed bytes is read as 65536, 65536 and 18928.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    if (auto r = read_at(offset, buffer.data(), n); !r) return r;
    offset += n;
    left -= n;
    if (!decoder->feed({buffer.data(), n}, emit)) {
      // Tested first so that a failure of the sink is not reported as corrupt data.
      if (sink_error) return std::unexpected(*sink_error);
      return std::unexpected(format_error(
          entry_error(entry, too_long ? "longer than recorded" : "corrupt compressed data")));
    }
  }
  // Comes before the size test so that a cut-off stream is reported as such and not merely as too
  // short.
  if (!decoder->finished())
    return std::unexpected(format_error(entry_error(entry, "compressed data ends early")));
  if (produced != entry.size)
    return std::unexpected(format_error(entry_error(entry, "shorter than recorded")));
  if (crc != entry.crc32)
    return std::unexpected(format_error(entry_error(entry, "CRC-32 mismatch")));
  return {};
}

std::expected<std::string, ArchiveError> ZipReader::read(const ZipEntry &entry,
                                                         std::uint64_t limit) const {
  // The content never runs past the recorded size, so that size bounds what is held.
  if (entry.size > limit)
    return std::unexpected(ArchiveError{ArchiveError::Kind::EntryTooLarge,
                                        "`" + entry.name + "` records " +
                                            std::to_string(entry.size) + " bytes, more than " +
                                            std::to_string(limit),
                                        {}});
  std::string out;
  // The recorded size is only a hint here: a lying header cannot make us reserve a huge buffer.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 16u << 20)));
  auto r = read_to(entry, [&](std::string_view piece) -> std::expected<void, ArchiveError> {
    out.append(piece);
    return {};
  });
  // Content gathered before a failure is dropped, so the caller gets either the whole checked
  // entry or an error.
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, ArchiveError> ZipReader::read(std::string_view name) const {
  const ZipEntry *entry = find(name);
  if (entry == nullptr)
    return std::unexpected(ArchiveError{ArchiveError::Kind::NotFound, std::string(name), {}});
  // Uses the default limit, so a larger entry has to be read through the overload that takes one,
  // or through read_to.
  return read(*entry);
}

} // namespace corvane::archive

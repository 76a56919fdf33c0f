// Unpacking a gzip-compressed tar archive (the Java runtimes of Linux and macOS), held in memory
// or read from a file a block at a time: the same name cleaning, confinement and size caps as for
// ZIP archives, data streamed through the decompressor so no entry is held whole.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "install/extract.h"
#include "install/extract_common.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = 256 * 1024;
constexpr const char *kArchiveKind = "TAR";
// A pax or GNU long-name record longer than this is not a name.
constexpr std::uint64_t kMaxMetaRecord = 1 << 20;
// Links are followed at most this many times when their copies are made.
constexpr int kMaxLinkDepth = 16;

using namespace extract_common;

// The compressed bytes, piece by piece: the next piece, empty at the end, or the read's error.
using CompressedInput = std::function<std::expected<std::string_view, std::string>()>;

CompressedInput memory_input(std::string_view bytes) {
  return [bytes]() mutable -> std::expected<std::string_view, std::string> {
    // zlib counts its input in 32 bits.
    std::string_view piece = bytes.substr(0, std::min<std::size_t>(bytes.size(), 1u << 30));
    bytes.remove_prefix(piece.size());
    return piece;
  };
}

CompressedInput file_input(const platform::File &file) {
  auto buffer = std::make_shared<std::vector<char>>(kChunk);
  return [&file, buffer,
          offset = std::uint64_t{0}]() mutable -> std::expected<std::string_view, std::string> {
    auto n = file.read_at(*buffer, offset);
    if (!n) return std::unexpected(util::io_error_text(n.error()));
    offset += *n;
    return std::string_view(buffer->data(), *n);
  };
}

// The gzip stream (one or more members) over the compressed input.
class GzipStream {
public:
  explicit GzipStream(CompressedInput input) : input_(std::move(input)) {
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipStream() {
    if (ok_) inflateEnd(&z_);
  }
  GzipStream(const GzipStream &) = delete;
  GzipStream &operator=(const GzipStream &) = delete;

  // Fills `out` with the next `n` bytes; fewer only at the end of the stream.
  std::expected<std::size_t, std::string> read(char *out, std::size_t n) {
    if (!ok_) return std::unexpected(std::string("cannot start the gzip decoder"));
    std::size_t filled = 0;
    while (filled < n && !ended_) {
      if (z_.avail_in == 0 && !input_done_)
        if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
      z_.next_out = reinterpret_cast<Bytef *>(out + filled);
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n - filled, 1u << 30));
      const uInt before = z_.avail_out;
      int rc = inflate(&z_, Z_NO_FLUSH);
      filled += before - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // Another member may follow (concatenated gzip files are one stream).
        if (z_.avail_in == 0 && !input_done_)
          if (auto refilled = refill(); !refilled) return std::unexpected(refilled.error());
        if (z_.avail_in == 0 && input_done_) {
          ended_ = true;
        } else if (inflateReset(&z_) != Z_OK) {
          return std::unexpected(std::string("corrupt gzip stream"));
        }
        continue;
      }
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && input_done_)
        return std::unexpected(std::string("unexpected end of the gzip stream"));
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return std::unexpected(std::string("corrupt gzip stream") +
                               (z_.msg ? std::string(": ") + z_.msg : std::string()));
    }
    return filled;
  }

  std::expected<void, std::string> skip(std::uint64_t n) {
    std::array<char, 16384> sink{};
    while (n > 0) {
      auto got = read(sink.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size())));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(std::string("unexpected end of the archive"));
      n -= *got;
    }
    return {};
  }

private:
  std::expected<void, std::string> refill() {
    auto piece = input_();
    if (!piece) return std::unexpected("cannot read the archive: " + piece.error());
    if (piece->empty()) input_done_ = true;
    z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece->data()));
    z_.avail_in = static_cast<uInt>(piece->size());
    return {};
  }

  CompressedInput input_;
  z_stream z_{};
  bool ok_ = false;
  bool input_done_ = false;
  bool ended_ = false;
};

std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// A numeric header field: octal digits (space or NUL ended), or base-256 when the top bit is set.
std::optional<std::uint64_t> header_number(const char *field, std::size_t width) {
  const auto *u = reinterpret_cast<const unsigned char *>(field);
  if (u[0] & 0x80) {
    std::uint64_t value = u[0] & 0x7F;
    for (std::size_t i = 1; i < width; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | u[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < width && field[i] == ' ')
    ++i;
  std::uint64_t value = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return any ? std::optional(value) : std::optional<std::uint64_t>(0);
}

std::string header_text(const char *field, std::size_t width) {
  return std::string(field, strnlen(field, width));
}

bool checksum_ok(const char *block) {
  auto stored = header_number(block + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

// The records of a pax extended header that matter here: path, linkpath and size.
void read_pax(std::string_view text, std::map<std::string, std::string> &out) {
  while (!text.empty()) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) return;
    std::uint64_t length = 0;
    for (char c : text.substr(0, space)) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
      if (length > text.size()) return;
    }
    if (length <= space + 1 || length > text.size()) return;
    std::string_view record = text.substr(space + 1, length - space - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    auto eq = record.find('=');
    if (eq != std::string_view::npos)
      out[std::string(record.substr(0, eq))] = std::string(record.substr(eq + 1));
    text.remove_prefix(length);
  }
}

// The cleaned relative path of a stored name, as for ZIP entries.
fs::path cleaned_relative(std::string_view stored) {
  fs::path relative;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = stored.find_first_of("/\\", start);
    std::string piece = sanitize_path_component(
        stored.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty()) relative /= piece;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return relative;
}

struct Link {
  fs::path relative;        // where the link stands, below the destination
  fs::path target;          // what it names, below the destination (lexically resolved)
  std::string stored;       // its name as stored, for errors
};

// A link's target below the destination, or nullopt when it leaves it. A symbolic link's target
// is relative to the link's folder; a hard link's to the archive's root.
std::optional<fs::path> link_target(const fs::path &relative, std::string_view link, bool hard) {
  if (link.empty() || link.front() == '/' || link.front() == '\\') return std::nullopt;
  fs::path joined = hard ? fs::path() : relative.parent_path();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = link.find_first_of("/\\", start);
    std::string_view piece = link.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece == "..") {
      if (joined.empty()) return std::nullopt;
      joined = joined.parent_path();
    } else if (!piece.empty() && piece != ".") {
      std::string clean = sanitize_path_component(piece);
      if (clean.empty()) return std::nullopt;
      joined /= clean;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

} // namespace

namespace {

// The extraction over an input that `open_input` gives from its start, once for each pass.
std::expected<void, ExtractError> extract_tar_gz(const std::function<CompressedInput()> &open_input,
                                                 const fs::path &destination,
                                                 const EventSender *events, std::stop_token stop,
                                                 UnsafeNames unsafe) {
  std::error_code ec;
  const fs::path base = fs::canonical(destination, ec);
  if (ec) return std::unexpected(tar_error(ec));

  // Entry count for the start event: a first pass over the headers, only when someone listens.
  std::uint64_t count = 0;
  bool counting = events != nullptr && *events;
  std::uint64_t total = 0;
  std::vector<Link> links;

  for (int pass = counting ? 0 : 1; pass < 2; ++pass) {
    const bool writing = pass == 1;
    if (writing)
      send(events,
           ExtractionStarted{kArchiveKind, platform::decode_utf8_lossy(base.string()), count});
    GzipStream gz(open_input());
    std::array<char, kBlock> block{};
    std::map<std::string, std::string> pax, global_pax;
    std::optional<std::string> long_name, long_link;
    std::uint64_t handled = 0;
    int zero_blocks = 0;
    std::vector<char> buffer(kChunk);
    for (;;) {
      if (stop.stop_requested()) return std::unexpected(make(ExtractError::Kind::Cancelled));
      auto got = gz.read(block.data(), kBlock);
      if (!got) return std::unexpected(tar_error(got.error()));
      if (*got == 0 && handled == 0 && zero_blocks == 0)
        return std::unexpected(tar_error("the archive holds no tar entries"));
      if (*got == 0) break; // an archive that ends without its two zero blocks is taken as ended
      if (*got < kBlock) return std::unexpected(tar_error("truncated tar header"));
      if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
        if (++zero_blocks == 2) break;
        continue;
      }
      zero_blocks = 0;
      if (!checksum_ok(block.data()))
        return std::unexpected(tar_error("invalid tar header checksum"));
      auto size = header_number(block.data() + 124, 12);
      if (!size) return std::unexpected(tar_error("invalid tar entry size"));
      const char type = block[156];

      // Records that describe the next entry.
      if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
        if (*size > kMaxMetaRecord) return std::unexpected(tar_error("oversized tar header record"));
        std::string text(static_cast<std::size_t>(padded(*size)), '\0');
        auto read = gz.read(text.data(), text.size());
        if (!read) return std::unexpected(tar_error(read.error()));
        if (*read < text.size()) return std::unexpected(tar_error("truncated tar header record"));
        text.resize(static_cast<std::size_t>(*size));
        if (type == 'x') read_pax(text, pax);
        if (type == 'g') read_pax(text, global_pax);
        if (type == 'L') long_name = std::string(text.c_str());
        if (type == 'K') long_link = std::string(text.c_str());
        continue;
      }

      std::string stored = header_text(block.data(), 100);
      if (std::memcmp(block.data() + 257, "ustar", 5) == 0) {
        std::string prefix = header_text(block.data() + 345, 155);
        if (!prefix.empty()) stored = prefix + "/" + stored;
      }
      std::string link = header_text(block.data() + 157, 100);
      if (long_name) stored = *long_name;
      if (long_link) link = *long_link;
      for (const auto *records : {&global_pax, &pax}) {
        if (auto it = records->find("path"); it != records->end()) stored = it->second;
        if (auto it = records->find("linkpath"); it != records->end()) link = it->second;
        if (auto it = records->find("size"); it != records->end()) {
          std::uint64_t v = 0;
          auto [p, e] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
          if (e != std::errc() || p != it->second.data() + it->second.size())
            return std::unexpected(tar_error("invalid tar entry size"));
          size = v;
        }
      }
      pax.clear();
      long_name.reset();
      long_link.reset();
      const auto mode = header_number(block.data() + 100, 8).value_or(0644);
      // Only regular files carry data in the archive; every other kind's size is skipped too.
      const bool regular = type == '0' || type == '\0' || type == '7';
      const std::uint64_t data = *size;
      ++handled;

      if (!writing) {
        ++count;
        if (auto skipped = gz.skip(padded(data)); !skipped)
          return std::unexpected(tar_error(skipped.error()));
        continue;
      }

      if (!platform::is_valid_utf8(stored))
        return std::unexpected(tar_error("entry name is not UTF-8"));
      if (unsafe == UnsafeNames::refuse)
        if (auto refused = refused_name(stored)) return std::unexpected(std::move(*refused));
      const fs::path relative = cleaned_relative(stored);
      if (relative.is_absolute())
        return std::unexpected(named(ExtractError::Kind::AbsolutePath, stored));
      const fs::path target = relative.empty() ? base : base / relative;
      if (!is_within_base(target, base))
        return std::unexpected(named(ExtractError::Kind::PathTraversal, stored));

      if (!regular) // a folder's or link's header may still state a size: its blocks are passed
        if (auto skipped = gz.skip(padded(data)); !skipped)
          return std::unexpected(tar_error(skipped.error()));
      if (type == '5') {
        fs::create_directories(target, ec);
        if (ec) return std::unexpected(tar_error(ec));
      } else if (type == '1' || type == '2') {
        // Links are not made on disk: each becomes a copy of the file it names, once every
        // file is written, so no entry can be written through a link to elsewhere.
        auto named_target = link_target(relative, link, type == '1');
        if (!named_target || relative.empty())
          return std::unexpected(named(ExtractError::Kind::PathTraversal, stored));
        links.push_back({relative, *named_target, stored});
      } else if (regular) {
        if (data > MAX_FILE_SIZE) {
          ExtractError e = make(ExtractError::Kind::FileTooLarge);
          e.size = data;
          e.max = MAX_FILE_SIZE;
          return std::unexpected(e);
        }
        total += data;
        if (total > MAX_TOTAL_SIZE) {
          ExtractError e = make(ExtractError::Kind::TotalTooLarge);
          e.size = total;
          e.max = MAX_TOTAL_SIZE;
          return std::unexpected(e);
        }
        if (relative.empty())
          return std::unexpected(tar_error(std::make_error_code(std::errc::is_a_directory)));
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(tar_error(ec));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(tar_error("cannot create " + relative.generic_string()));
        std::uint64_t left = data;
        while (left > 0) {
          if (stop.stop_requested()) return std::unexpected(make(ExtractError::Kind::Cancelled));
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
          auto read = gz.read(buffer.data(), n);
          if (!read) return std::unexpected(tar_error(read.error()));
          if (*read < n) return std::unexpected(tar_error("unexpected end of the archive"));
          out.write(buffer.data(), static_cast<std::streamsize>(n));
          left -= n;
        }
        out.flush();
        if (!out) return std::unexpected(tar_error("cannot write " + relative.generic_string()));
        out.close();
        if (auto skipped = gz.skip(padded(data) - data); !skipped)
          return std::unexpected(tar_error(skipped.error()));
        // Programs stay runnable; no other bit (set-user-id and the like) is taken over.
        if (mode & 0111) {
          fs::permissions(target,
                          fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                          fs::perm_options::add, ec);
          if (ec) return std::unexpected(tar_error(ec));
        }
      }
      // Devices, pipes and the like have no place in a runtime: passed over.
      if (handled % 10 == 0 || handled == count) send(events, ExtractionProgress{handled, count});
    }
  }

  // The links' copies, a link to a link followed; one that names nothing here is left out.
  for (const auto &l : links) {
    fs::path source = l.target;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
      auto next = std::find_if(links.begin(), links.end(),
                               [&](const Link &other) { return other.relative == source; });
      if (next == links.end()) break;
      source = next->target;
    }
    std::error_code status_error;
    if (!fs::is_regular_file(fs::symlink_status(base / source, status_error))) continue;
    fs::create_directories((base / l.relative).parent_path(), ec);
    if (ec) return std::unexpected(tar_error(ec));
    if (auto copied = platform::copy_file_over(base / source, base / l.relative); !copied)
      return std::unexpected(tar_error(copied.error()));
  }
  send(events, ExtractionCompleted{kArchiveKind, count});
  return {};
}

} // namespace

std::expected<void, ExtractError> extract_tar_gz_archive(std::string_view archive,
                                                         const fs::path &destination,
                                                         const EventSender *events,
                                                         std::stop_token stop, UnsafeNames unsafe) {
  return extract_tar_gz([archive] { return memory_input(archive); }, destination, events,
                        std::move(stop), unsafe);
}

std::expected<void, ExtractError> extract_tar_gz_file(const fs::path &archive,
                                                      const fs::path &destination,
                                                      const EventSender *events,
                                                      std::stop_token stop, UnsafeNames unsafe) {
  // The destination is checked first, as for an archive in memory.
  std::error_code ec;
  (void)fs::canonical(destination, ec);
  if (ec) return std::unexpected(tar_error(ec));
  auto file = platform::open_file(archive);
  if (!file)
    return std::unexpected(
        tar_error("cannot open the archive: " + util::io_error_text(file.error())));
  return extract_tar_gz([&file] { return file_input(*file); }, destination, events, std::move(stop),
                        unsafe);
}

} // namespace corvane::install

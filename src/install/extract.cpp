// ZIP extraction: name cleaning, confinement, size caps, and files written whole.
#include "install/extract.h"

#include <cstdio>
#include <optional>
#include <random>

#include "archive/zip_reader.h"
#include "install/extract_common.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

namespace {

// Entry content is gathered up to this size before each write, so a reader that hands out small
// pieces does not cost one write per piece.
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr const char *kArchiveKind = "ZIP";

using namespace extract_common;

ExtractError zip_error(std::string detail) {
  ExtractError e = make(ExtractError::Kind::Zip);
  e.detail = std::move(detail);
  return e;
}

// Only the part before the first dot counts, without regard to case: "aux.txt" and "COM1.log" are
// device names, while "com10" and "console" are not.
bool is_device_name(std::string_view text) {
  static constexpr std::string_view plain[] = {"con", "prn", "aux", "nul"};
  auto stem = text.substr(0, text.find('.'));
  bool device = false;
  for (auto name : plain)
    device = device || util::equals_ignore_ascii_case(stem, name);
  // This assigns instead of combining with the result so far: the plain names have three
  // characters, so a stem of four cannot have matched one of them.
  if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9')
    device = util::equals_ignore_ascii_case(stem.substr(0, 3), "com") ||
             util::equals_ignore_ascii_case(stem.substr(0, 3), "lpt");
  return device;
}

// Steps that can expose another bad form once applied (dots-only, device names, trailing dots and
// spaces): "CON " becomes "CON", which is a device name again.
bool clean_once(std::string &text) {
  const std::string before = text;
  if (!text.empty() && text.find_first_not_of('.') == std::string::npos) text.clear();
  if (is_device_name(text)) text.clear();
  auto end = text.find_last_not_of(". ");
  // With nothing but dots and spaces left, the search gives npos and the whole text goes.
  text.erase(end == std::string::npos ? 0 : end + 1);
  // Reports whether this pass changed the text; clean_until_stable repeats until a pass changes
  // nothing.
  return text != before;
}

// Ends because a pass that changes the text also shortens it. "CON " takes three passes: the space
// is cut, then the device name is emptied, then nothing changes.
void clean_until_stable(std::string &text) {
  while (clean_once(text)) {
  }
}

// A fresh file beside `target`, so the target keeps its old content until the new one is whole.
// Its name keeps at most 200 bytes of the target's (temporary_name_base).
std::expected<std::pair<platform::File, fs::path>, std::error_code>
create_temporary(const fs::path &target) {
  // One generator per thread, so extractions running side by side need no lock for their names.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  const std::string stem = util::temporary_name_base(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    // The suffix takes 22 characters (a dot, 16 hex digits, ".part") and its terminator, which
    // fits the 32 bytes.
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(gen()));
    // The file must lie in the target's own folder: the rename that ends write_entry_file then
    // stays within one directory.
    fs::path temp = target.parent_path() / ("." + stem + suffix);
    // create_new makes the open fail when the name is taken, so a file of another writer is never
    // opened or cut.
    auto file = platform::open_file(temp, {.access = platform::OpenAccess::write,
                                           .creation = platform::OpenCreation::create_new,
                                           .mode = 0666});
    if (file) return std::pair{std::move(*file), temp};
    // Only a taken name is worth another attempt; a missing folder or a refused access would fail
    // the same way under a new name.
    if (file.error() != std::errc::file_exists) return std::unexpected(file.error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

} // namespace

// Each case reads only the fields that belong to its kind; the others still hold their defaults.
std::string ExtractError::message() const {
  switch (kind) {
  case Kind::InvalidEntry:
    return "Invalid ZIP entry at index " + std::to_string(index);
  case Kind::AbsolutePath:
    return "Absolute paths not allowed: " + name;
  case Kind::PathTraversal:
    return "Path traversal detected: " + name + " escapes base directory";
  case Kind::FileTooLarge:
    return "File too large: " + std::to_string(size) + " bytes (max: " + std::to_string(max) + ")";
  case Kind::TotalTooLarge:
    return "Archive too large: " + std::to_string(size) +
           " bytes in all (max: " + std::to_string(max) + ")";
  case Kind::Zip:
    return "ZIP error: " + detail;
  case Kind::Tar:
    return "TAR error: " + detail;
  case Kind::Cancelled:
    return "Extraction cancelled";
  }
  return "extraction error";
}

// Replaces the reader's wording for a missing end record with the shared text; other errors keep
// the reader's own message.
std::string zip_reader_text(const archive::ArchiveError &e) {
  if (e.kind == archive::ArchiveError::Kind::Format && e.detail == archive::kNoEndRecord)
    return kNoEndRecordText;
  return e.message();
}

std::string unexpected_header_text(std::uint32_t actual) {
  char text[96];
  // "%#x" drops leading zeros, so 0x04034b50 shows as 0x4034b50, and a value of zero shows as a
  // plain 0. With two values of ten characters the text has 76, within the 96 bytes.
  std::snprintf(text, sizeof text, "Encountered an unexpected header (actual: %#x, expected: %#x).",
                actual, archive::kLocalHeaderSignature);
  return text;
}

// Filters by code point but copies the original bytes, so a character of several bytes is kept or
// dropped as a whole. Forbidden characters go first, then the forms that depend on the whole name,
// then the length is cut.
std::string sanitize_path_component(std::string_view component) {
  std::string text;
  text.reserve(component.size());
  for (std::size_t pos = 0; pos < component.size();) {
    std::size_t start = pos;
    // Moves `pos` behind the character it decodes; `start` to `pos` are therefore its bytes.
    auto cp = platform::next_code_point(component, pos);
    if (!cp) { // not UTF-8: keep the byte as it is (callers pass checked names)
      pos = start + 1;
      text.push_back(component[start]);
      continue;
    }
    switch (*cp) {
    case '/':
    case '?':
    case '<':
    case '>':
    case '\\':
    case ':':
    case '*':
    case '|':
    case '"':
      continue;
    default:
      break;
    }
    // Tests the code point and not the byte: bytes 0x80 to 0x9F also occur inside ordinary
    // characters, such as the second byte of "À" (C3 80).
    if (*cp <= 0x1F || (*cp >= 0x80 && *cp <= 0x9F)) continue;
    text.append(component.substr(start, pos - start));
  }
  // Must follow the removal above, which can create a bad name: "c<on" becomes "con" and is
  // emptied only here.
  clean_until_stable(text);
  if (text.size() > 255) {
    std::size_t cut = 255;
    // text[cut] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so it moves back to the lead byte: a character at bytes 254 to 256 moves
    // the cut from 255 to 254.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
      --cut;
    text.resize(cut);
    // The cut can leave a dot or space at the end that stood in the middle before. Cleaning only
    // shortens, so the limit still holds.
    clean_until_stable(text);
  }
  return text;
}

// Works on the text alone and follows no links on disk, so `base` should already be canonical, as
// extract_zip's callers make it. `base` itself counts as within. Comparing whole components keeps
// "/outer/a" out of "/out", which a plain prefix test would let in.
bool is_within_base(const fs::path &target, const fs::path &base) {
  auto normalise = [](const fs::path &p) {
    std::vector<fs::path> parts;
    for (const auto &part : p) {
      if (part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      if (part.empty()) continue; // the empty name after a trailing separator
      parts.push_back(part);
    }
    return parts;
  };
  auto t = normalise(target), b = normalise(base);
  // Also keeps the index into `t` below in range.
  if (t.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (t[i] != b[i]) return false;
  return true;
}

std::expected<void, EntryWriteFailure> write_entry_file(const archive::ZipReader &reader,
                                                        const archive::ZipEntry &entry,
                                                        const fs::path &target,
                                                        std::stop_token stop) {
  using FK = EntryWriteFailure::Kind;
  auto io_failure = [](std::error_code ec) { return EntryWriteFailure{FK::Io, {}, ec}; };
  auto temp = create_temporary(target);
  if (!temp) return std::unexpected(io_failure(temp.error()));
  auto &[file, temp_path] = *temp;
  // Holds the first cause of failure. Every later step looks at it first, so a follow-up error
  // never hides the original one.
  std::optional<EntryWriteFailure> failure;
  std::string buffer;
  buffer.reserve(kReadBuffer);
  std::uint64_t written = 0;
  auto flush = [&]() -> bool {
    if (auto r = file.write_all(buffer); !r) {
      failure = io_failure(r.error());
      return false;
    }
    written += buffer.size();
    buffer.clear();
    return true;
  };
  // Only tells the reader to quit. Its empty content never reaches the caller, because `failure`
  // is set before each return of it.
  const archive::ArchiveError stopped{archive::ArchiveError::Kind::Io, {}, {}};
  auto read = reader.read_to(
      entry, [&](std::string_view piece) -> std::expected<void, archive::ArchiveError> {
        // Asked for every piece, so a stop request ends a large entry midway and not only between
        // entries.
        if (stop.stop_requested()) {
          failure = EntryWriteFailure{FK::Cancelled, {}, {}};
          return std::unexpected(stopped);
        }
        // A full buffer is written at once, so there is room for at least one byte on each turn.
        // With 250 KiB held, a piece of 10 KiB gives 6 KiB, is flushed, and leaves its last 4 KiB
        // in the emptied buffer.
        while (!piece.empty()) {
          auto n = std::min(piece.size(), kReadBuffer - buffer.size());
          buffer.append(piece.substr(0, n));
          piece.remove_prefix(n);
          if (buffer.size() == kReadBuffer && !flush()) return std::unexpected(stopped);
        }
        return {};
      });
  // Writes the rest that did not fill the buffer; flush records its own failure, so its result is
  // not needed. An empty entry skips this and still yields an empty file.
  if (read && !failure && !buffer.empty()) flush();
  if (!read && !failure) failure = EntryWriteFailure{FK::Data, read.error(), {}};
  if (!failure && written != entry.size) // the reader checks this too; a file is never cut short
    failure = EntryWriteFailure{FK::Data,
                                {archive::ArchiveError::Kind::Format,
                                 "entry `" + entry.name + "`: " + std::to_string(written) +
                                     " bytes written, " + std::to_string(entry.size) + " recorded",
                                 {}},
                                {}};
  // Closed before the rename, since a write error may show only at the close, and closed after a
  // failure too, before the file is removed.
  if (auto closed = file.close(); !closed && !failure) failure = io_failure(closed.error());
  std::error_code ec;
  if (!failure)
    if (auto replaced = platform::replace_file(temp_path, target); !replaced)
      failure = io_failure(replaced.error());
  if (failure) {
    // The removal's own error is ignored: the caller gets the failure that led here.
    fs::remove(temp_path, ec);
    return std::unexpected(*failure);
  }
  return {};
}

std::optional<ExtractError> refused_name(std::string_view stored) {
  // A drive without a separator counts too, so "C:x" is refused like "C:\x".
  const bool drive =
      stored.size() >= 2 && stored[1] == ':' &&
      ((stored[0] >= 'a' && stored[0] <= 'z') || (stored[0] >= 'A' && stored[0] <= 'Z'));
  if (stored.starts_with('/') || stored.starts_with('\\') || drive)
    return named(ExtractError::Kind::AbsolutePath, std::string(stored));
  // Compares whole pieces between either kind of separator: "lib\..\x" is refused, "a..b" is not.
  // After a trailing separator `start` equals the length, which gives one last empty piece and
  // ends the loop.
  for (std::size_t start = 0;;) {
    std::size_t end = stored.find_first_of("/\\", start);
    if (stored.substr(start, end == std::string_view::npos ? end : end - start) == "..")
      return named(ExtractError::Kind::PathTraversal, std::string(stored));
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

namespace {

// Does the work for both entry points. `base` must be canonical, because is_within_base compares
// text only. The total is checked before anything is written; after that entries are handled in
// the archive's order.
std::expected<void, ExtractError> extract_zip(const archive::ZipReader &reader,
                                              const fs::path &base, const EventSender *events,
                                              std::stop_token stop, UnsafeNames unsafe) {
  std::error_code ec;
  const auto &entries = reader.entries();
  const std::uint64_t count = entries.size();

  // The written length of every file must equal its recorded size, so the recorded sizes bound
  // what the whole archive can unpack to.
  std::uint64_t total = 0;
  // Each size is capped one byte above the file limit, which keeps absurd recorded sizes from
  // overflowing the sum. A lone entry recorded as 100 GiB adds 2147483649, passes the total and is
  // reported below as FileTooLarge; four files of exactly 2 GiB reach the limit and are accepted.
  for (const auto &entry : entries)
    if (!entry.is_directory()) total += std::min(entry.size, MAX_FILE_SIZE + 1);
  if (total > MAX_TOTAL_SIZE) {
    ExtractError e = make(ExtractError::Kind::TotalTooLarge);
    e.size = total;
    e.max = MAX_TOTAL_SIZE;
    return std::unexpected(e);
  }

  // Sent after the total check, so an archive refused for its total size reports no start.
  send(events, ExtractionStarted{kArchiveKind,
                                 platform::decode_utf8_lossy(platform::path_to_utf8(base)), count});

  for (std::uint64_t index = 0; index < count; ++index) {
    if (stop.stop_requested()) return std::unexpected(make(ExtractError::Kind::Cancelled));
    const archive::ZipEntry &entry = entries[index];
    const std::string &stored = entry.name;
    // Has to precede the cleaning, which passes bytes that are not UTF-8 through unchanged.
    if (!platform::is_valid_utf8(stored)) return std::unexpected(zip_error(kNonUtf8NameText));
    if (unsafe == UnsafeNames::refuse)
      if (auto refused = refused_name(stored)) return std::unexpected(std::move(*refused));
    const bool folder = stored.ends_with('/');

    fs::path relative;
    std::size_t start = 0;
    // Cleans each piece by itself and leaves out those that become empty. "docs/./a:b.txt" gives
    // "docs/ab.txt", "../../a" gives "a", and the empty piece after a folder's trailing "/" adds
    // nothing.
    for (;;) {
      std::size_t end = stored.find_first_of("/\\", start);
      std::string piece = sanitize_path_component(
          std::string_view(stored).substr(start, end == std::string::npos ? end : end - start));
      if (!piece.empty()) relative /= piece;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Cleaned pieces hold no separator, no colon and no ".." name, so this check and the next one
    // act only if sanitize_path_component comes to let more through.
    if (relative.is_absolute())
      return std::unexpected(named(ExtractError::Kind::AbsolutePath, stored));
    // A name such as "../" loses all its pieces and stands for the destination itself, which is
    // fine for a folder; a file of that kind is refused below.
    const fs::path target = relative.empty() ? base : base / relative;
    if (!is_within_base(target, base))
      return std::unexpected(named(ExtractError::Kind::PathTraversal, stored));

    if (folder) {
      // A folder that exists already is no error, so repeated folder entries do no harm.
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(tar_error(ec));
    } else {
      if (entry.size > MAX_FILE_SIZE) {
        ExtractError e = make(ExtractError::Kind::FileTooLarge);
        e.size = entry.size;
        e.max = MAX_FILE_SIZE;
        return std::unexpected(e);
      }
      if (relative.empty()) // every piece was cleaned away: the target is the folder itself
        return std::unexpected(tar_error(std::make_error_code(std::errc::is_a_directory)));
      // An archive may list a file before its folder or without one, and write_entry_file needs
      // the parent to exist.
      fs::create_directories(target.parent_path(), ec);
      if (ec) return std::unexpected(tar_error(ec));

      // This and check_entry run before a temporary file is created. Their failures are Zip
      // errors, while those met during the writing become Tar errors.
      auto signature = reader.local_header_signature(entry);
      if (!signature) return std::unexpected(zip_error(zip_reader_text(signature.error())));
      if (*signature != archive::kLocalHeaderSignature)
        return std::unexpected(zip_error(unexpected_header_text(*signature)));
      if (auto checked = reader.check_entry(entry); !checked)
        return std::unexpected(zip_error(zip_reader_text(checked.error())));

      if (auto written = write_entry_file(reader, entry, target, stop); !written) {
        const EntryWriteFailure &f = written.error();
        if (f.kind == EntryWriteFailure::Kind::Cancelled)
          return std::unexpected(make(ExtractError::Kind::Cancelled));
        // Both remaining kinds end as Tar errors: a file system failure with the system's text,
        // bad data with the reader's message.
        return std::unexpected(f.kind == EntryWriteFailure::Kind::Io ? tar_error(f.io)
                                                                     : tar_error(f.data.message()));
      }
    }

    // Reports every tenth entry and the last, folders included: 23 entries give 10, 20 and 23, and
    // 20 entries give 10 and 20 once each.
    const std::uint64_t handled = index + 1;
    if (handled % 10 == 0 || handled == count) send(events, ExtractionProgress{handled, count});
  }
  // Reached only when every entry succeeded; a failed or cancelled run sends no completion. An
  // empty archive sends the start and this event with a count of 0.
  send(events, ExtractionCompleted{kArchiveKind, count});
  return {};
}

} // namespace

std::expected<void, ExtractError> extract_zip_archive(std::string_view archive,
                                                      const fs::path &destination,
                                                      const EventSender *events,
                                                      std::stop_token stop, UnsafeNames unsafe) {
  std::error_code ec;
  // Resolves links and makes the path absolute, as the confinement test needs. It fails when the
  // folder does not exist, so the destination is never created here.
  const fs::path base = fs::canonical(destination, ec);
  if (ec) return std::unexpected(tar_error(ec));
  auto opened = archive::ZipReader::open_memory(archive);
  if (!opened) return std::unexpected(zip_error(zip_reader_text(opened.error())));
  return extract_zip(*opened, base, events, std::move(stop), unsafe);
}

std::expected<void, ExtractError> extract_zip_file(const fs::path &archive,
                                                   const fs::path &destination,
                                                   const EventSender *events, std::stop_token stop,
                                                   UnsafeNames unsafe) {
  std::error_code ec;
  // Comes before the archive is opened: with both a missing destination and an unreadable archive,
  // the caller sees the Tar error of the destination.
  const fs::path base = fs::canonical(destination, ec);
  if (ec) return std::unexpected(tar_error(ec));
  auto opened = archive::ZipReader::open(archive);
  if (!opened) return std::unexpected(zip_error(zip_reader_text(opened.error())));
  return extract_zip(*opened, base, events, std::move(stop), unsafe);
}

} // namespace corvane::install

// Native library extraction.
#include "install/natives.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "archive/zip_reader.h"
#include "install/extract.h"
#include "platform/links.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

namespace {

// Full Unicode lower-casing maps no non-ASCII character onto the ASCII letters of these endings
// alone, so an ASCII lower-casing decides the same.
bool has_native_ending(std::string_view lower) {
  for (std::string_view ending : {".dll", ".so", ".dylib", ".jnilib"})
    if (lower.ends_with(ending)) return true;
  return lower.find(".so.") != std::string_view::npos;
}

// The file name a native entry is written under, or nothing when it cannot be one.
std::optional<std::string> flat_name(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  for (std::size_t pos = 0; pos < last.size();) {
    auto cp = util::next_code_point(last, pos);
    if (!cp || *cp == U':' || *cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp <= 0x9F))
      return std::nullopt;
  }
  return std::string(last);
}

// The Unix file type in the high half of the external attributes (the archive format's own
// values, whatever the system).
bool is_symlink_entry(const archive::ZipEntry &entry) {
  constexpr std::uint32_t kTypeMask = 0170000, kSymlink = 0120000;
  return ((entry.external_attributes >> 16) & kTypeMask) == kSymlink;
}

// Empties the natives folder for a fresh extraction. A folder that is a link (an alias's link to
// the instance's own natives) stays a link: only what it holds goes, never through a link.
void clear_natives_dir(const fs::path &natives_dir) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(natives_dir, ec)) && fs::is_directory(natives_dir, ec)) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    for (const auto &entry : entries)
      (void)platform::remove_tree_no_follow(entry);
    return;
  }
  // Whatever else is there goes whole: a file left in the folder's place makes the writes fail.
  (void)platform::remove_tree_no_follow(natives_dir);
}

} // namespace

bool natives_folder_ready(const fs::path &natives_dir, const std::vector<fs::path> &archives) {
  std::error_code ec;
  if (archives.empty() || !fs::is_directory(natives_dir, ec)) return false;
  std::set<std::string> expected;
  for (const auto &archive : archives) {
    auto reader = archive::ZipReader::open(archive);
    if (!reader) return false;
    for (const auto &entry : reader->entries()) {
      if (!util::is_valid_utf8(entry.name)) return false;
      if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
      auto name = flat_name(entry.name);
      if (!name) continue;
      // Each library is written whole under its final name, so a file of the entry's size is
      // that entry's; a missing or shorter one is an extraction cut short.
      const auto target = natives_dir / *name;
      auto status = fs::symlink_status(target, ec);
      if (ec || !fs::is_regular_file(status) || fs::file_size(target, ec) != entry.size || ec)
        return false;
      expected.insert(std::move(*name));
    }
  }
  // Anything else there (a stray file, a piece of an earlier run) asks for a rebuild.
  std::size_t entries = 0;
  for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!expected.contains(it->path().filename().string())) return false;
    ++entries;
  }
  return !ec && entries == expected.size();
}

bool is_native_entry_name(std::string_view name) {
  return has_native_ending(util::to_lower_ascii(name));
}

namespace {

std::expected<archive::ZipReader, InstallerError> open_archive(const fs::path &archive) {
  auto opened = archive::ZipReader::open(archive);
  if (!opened) {
    const auto &e = opened.error();
    if (e.kind == archive::ArchiveError::Kind::Open || e.kind == archive::ArchiveError::Kind::Io)
      return std::unexpected(InstallerError::io(e.io));
    return std::unexpected(InstallerError::zip_text(zip_reader_text(e)));
  }
  return std::move(*opened);
}

} // namespace

std::expected<std::vector<NativeFile>, InstallerError>
native_files_of_archive(const fs::path &archive) {
  auto opened = open_archive(archive);
  if (!opened) return std::unexpected(opened.error());
  std::vector<NativeFile> files;
  for (const auto &entry : opened->entries()) {
    if (!util::is_valid_utf8(entry.name))
      return std::unexpected(InstallerError::zip_text(kNonUtf8NameText));
    if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
    if (auto name = flat_name(entry.name)) files.push_back({std::move(*name), entry.size});
  }
  return files;
}

DownloadResult extract_native_archive(const fs::path &archive, const fs::path &natives_dir,
                                      std::stop_token stop) {
  auto opened = open_archive(archive);
  if (!opened) return std::unexpected(opened.error());
  const archive::ZipReader &reader = *opened;
  for (const auto &entry : reader.entries()) {
    if (stop.stop_requested()) return std::unexpected(InstallerError::cancelled());
    if (!util::is_valid_utf8(entry.name))
      return std::unexpected(InstallerError::zip_text(kNonUtf8NameText));
    if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
    auto name = flat_name(entry.name);
    if (!name) continue;

    auto signature = reader.local_header_signature(entry);
    if (!signature) return std::unexpected(InstallerError::zip(signature.error()));
    if (*signature != archive::kLocalHeaderSignature)
      return std::unexpected(InstallerError::zip_text(unexpected_header_text(*signature)));
    if (auto checked = reader.check_entry(entry); !checked)
      return std::unexpected(InstallerError::zip(checked.error()));

    auto written = write_entry_file(reader, entry, natives_dir / *name, stop);
    if (!written) {
      const EntryWriteFailure &f = written.error();
      switch (f.kind) {
      case EntryWriteFailure::Kind::Cancelled:
        return std::unexpected(InstallerError::cancelled());
      case EntryWriteFailure::Kind::Io:
        return std::unexpected(InstallerError::io_at(natives_dir / *name, f.io));
      case EntryWriteFailure::Kind::Data:
        return std::unexpected(InstallerError::zip(f.data));
      }
    }
  }
  return {};
}

DownloadResult extract_all_natives(std::vector<DownloadTask> downloads,
                                   std::vector<fs::path> archives,
                                   const loaders::VersionRequest &version,
                                   const DownloadContext &context) {
  const fs::path natives_dir = version.game_dir / "natives";
  std::error_code ec;
  // A folder that already holds every library of every archive, whole, is left alone: unpacking
  // it again on each launch only churns the same files.
  if (downloads.empty() && natives_folder_ready(natives_dir, archives)) return {};
  clear_natives_dir(natives_dir);
  fs::create_directories(natives_dir, ec);

  if (!downloads.empty())
    if (auto r = download_files_parallel(std::move(downloads), context); !r) return r;
  if (archives.empty()) return {};

  // One stop for the whole step: the caller's request, or the first failed archive.
  std::stop_source stop;
  std::stop_callback forward(context.stop, [&] { stop.request_stop(); });
  std::vector<std::optional<InstallerError>> failures(archives.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < archives.size(); i = next++) {
      auto r = extract_native_archive(archives[i], natives_dir, stop.get_token());
      if (!r) {
        failures[i] = std::move(r.error());
        stop.request_stop();
      }
    }
  };
  const std::size_t workers =
      std::min<std::size_t>(archives.size(), std::max(1u, std::thread::hardware_concurrency()));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i)
      threads.emplace_back(work);
    work();
  }
  std::optional<InstallerError> failed;
  for (auto &failure : failures)
    if (failure && failure->kind != InstallerError::Kind::Cancelled) {
      failed = std::move(failure);
      break;
    }
  if (!failed && context.stop.stop_requested()) failed = InstallerError::cancelled();
  if (!failed) return {};
  // The folder was emptied above: a half-filled one would pass for finished with the launch's
  // own check, which takes any entry as ready.
  std::vector<fs::path> written;
  for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec))
    written.push_back(it->path());
  for (const auto &path : written)
    fs::remove_all(path, ec);
  return std::unexpected(std::move(*failed));
}

} // namespace corvane::install

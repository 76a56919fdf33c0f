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
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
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
    auto cp = platform::next_code_point(last, pos);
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

// A name of the list: components that are plain names, so that a list written by anyone else
// can never lead a removal out of the folder.
bool is_listed_name(std::string_view name) {
  if (name.empty()) return false;
  for (auto part : util::split(name, '/'))
    if (!util::is_safe_path_component(part)) return false;
  return true;
}

// Removes one entry the launcher unpacked, never through a link below the folder; false when it
// is still there (it could not be removed).
bool remove_unpacked(const fs::path &natives_dir, const std::string &name) {
  std::error_code ec;
  auto parts = util::split(name, '/');
  fs::path path = natives_dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path /= platform::path_from_utf8(parts[i]);
    // A folder of ours that has become something else holds nothing of ours any more.
    if (platform::is_link(path) || !fs::is_directory(fs::symlink_status(path, ec))) return true;
  }
  path /= platform::path_from_utf8(parts.back());
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return true;
  fs::remove(path, ec); // a link as itself; a folder only when empty
  // A folder of ours that the player has put files into stays, as theirs.
  return !ec || (fs::is_directory(status) && ec == std::errc::directory_not_empty);
}

// Empties a natives folder that is not a link for a fresh extraction, whatever is there: a file
// left in the folder's place would make the writes fail.
void clear_natives_dir(const fs::path &natives_dir) {
  (void)platform::remove_tree_no_follow(natives_dir);
}

std::size_t count_entries(const fs::path &dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

} // namespace

std::optional<LinkedNativesFolder> LinkedNativesFolder::open(const fs::path &game_dir) {
  const fs::path natives = game_dir / "natives";
  std::error_code ec;
  if (!platform::is_link(natives) || !fs::is_directory(natives, ec)) return std::nullopt;
  LinkedNativesFolder folder;
  folder.natives_dir_ = natives;
  folder.list_file_ = game_dir / ".launcher-cache" / "natives-unpacked.txt";
  auto target = fs::canonical(natives, ec);
  if (!ec) folder.target_ = platform::decode_utf8_lossy(platform::path_to_utf8(target));
  auto text = util::read_file(folder.list_file_);
  if (!text || folder.target_.empty()) return folder;
  auto lines = util::split(*text, '\n');
  if (lines.empty() || lines[0] != folder.target_) return folder;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (is_listed_name(lines[i])) folder.owned_.emplace(lines[i]);
  return folder;
}

namespace {

std::expected<void, std::error_code> write_list(const fs::path &list_file,
                                                const std::string &target,
                                                const std::set<std::string> &owned) {
  std::error_code ec;
  if (owned.empty()) {
    fs::remove(list_file, ec);
    return {};
  }
  fs::create_directories(list_file.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  std::string text = target + "\n";
  for (const auto &name : owned)
    text += name + "\n";
  // Lost in a crash, the list only makes the files it named the player's: they are then kept.
  util::AtomicWriteOptions options;
  options.follow_links = false;
  options.sync = false;
  return util::write_file_atomic(list_file, text, options);
}

} // namespace

std::expected<void, std::error_code>
LinkedNativesFolder::claim(const std::vector<std::string> &names) {
  // Without the folder's name the list could not be told from one of another folder.
  if (target_.empty())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto owned = owned_;
  for (const auto &name : names)
    if (is_listed_name(name)) owned.insert(name);
  if (owned.size() == owned_.size()) return {};
  if (auto written = write_list(list_file_, target_, owned); !written) return written;
  owned_ = std::move(owned);
  return {};
}

std::size_t LinkedNativesFolder::remove_own() {
  std::set<std::string> left;
  // Backwards, so that a folder's entries go before the folder.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
    if (!remove_unpacked(natives_dir_, *it)) left.insert(*it);
  if (left != owned_ && write_list(list_file_, target_, left)) owned_ = std::move(left);
  return count_entries(natives_dir_) - owned_.size();
}

std::string LinkedNativesFolder::kept_line(std::size_t kept) const {
  return "[LAUNCH] natives 目录是指向 " + target_ + " 的链接，其中 " + std::to_string(kept) +
         " 项不是启动器解出的文件，保留未动";
}

bool natives_folder_ready(const fs::path &natives_dir, const std::vector<fs::path> &archives,
                          const LinkedNativesFolder *linked) {
  std::error_code ec;
  if (archives.empty() || !fs::is_directory(natives_dir, ec)) return false;
  std::set<std::string> expected;
  for (const auto &archive : archives) {
    auto reader = archive::ZipReader::open(archive);
    if (!reader) return false;
    for (const auto &entry : reader->entries()) {
      if (!platform::is_valid_utf8(entry.name)) return false;
      if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
      auto name = flat_name(entry.name);
      if (!name) continue;
      // Each library is written whole under its final name, so a file of the entry's size is
      // that entry's; a missing or shorter one is an extraction cut short.
      const auto target = natives_dir / platform::path_from_utf8(*name);
      auto status = fs::symlink_status(target, ec);
      if (linked && !linked->owns(*name)) {
        // The player's own file of that name is the one the game is to load.
        if (ec || !fs::exists(status)) return false;
        continue;
      }
      if (ec || !fs::is_regular_file(status) || fs::file_size(target, ec) != entry.size || ec)
        return false;
      expected.insert(std::move(*name));
    }
  }
  // Anything else there (a stray file, a piece of an earlier run) asks for a rebuild; in a linked
  // folder only what is ours counts.
  std::size_t entries = 0;
  for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (linked && !linked->owns(name)) continue;
    if (!expected.contains(name)) return false;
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
    if (!platform::is_valid_utf8(entry.name))
      return std::unexpected(InstallerError::zip_text(kNonUtf8NameText));
    if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
    if (auto name = flat_name(entry.name)) files.push_back({std::move(*name), entry.size});
  }
  return files;
}

DownloadResult extract_native_archive(const fs::path &archive, const fs::path &natives_dir,
                                      std::stop_token stop, const std::set<std::string> *keep) {
  auto opened = open_archive(archive);
  if (!opened) return std::unexpected(opened.error());
  const archive::ZipReader &reader = *opened;
  for (const auto &entry : reader.entries()) {
    if (stop.stop_requested()) return std::unexpected(InstallerError::cancelled());
    if (!platform::is_valid_utf8(entry.name))
      return std::unexpected(InstallerError::zip_text(kNonUtf8NameText));
    if (!is_native_entry_name(entry.name) || is_symlink_entry(entry)) continue;
    auto name = flat_name(entry.name);
    if (!name || (keep && keep->contains(*name))) continue;

    auto signature = reader.local_header_signature(entry);
    if (!signature) return std::unexpected(InstallerError::zip(signature.error()));
    if (*signature != archive::kLocalHeaderSignature)
      return std::unexpected(InstallerError::zip_text(unexpected_header_text(*signature)));
    if (auto checked = reader.check_entry(entry); !checked)
      return std::unexpected(InstallerError::zip(checked.error()));

    const fs::path target = natives_dir / platform::path_from_utf8(*name);
    auto written = write_entry_file(reader, entry, target, stop);
    if (!written) {
      const EntryWriteFailure &f = written.error();
      switch (f.kind) {
      case EntryWriteFailure::Kind::Cancelled:
        return std::unexpected(InstallerError::cancelled());
      case EntryWriteFailure::Kind::Io:
        return std::unexpected(InstallerError::io_at(target, f.io));
      case EntryWriteFailure::Kind::Data:
        return std::unexpected(InstallerError::zip(f.data));
      }
    }
  }
  return {};
}

namespace {

// The names that the archives put into the natives folder (an archive that cannot be read puts
// none; its extraction reports why).
std::vector<std::string> names_unpacked_from(const std::vector<fs::path> &archives) {
  std::vector<std::string> names;
  for (const auto &archive : archives)
    if (auto files = native_files_of_archive(archive))
      for (auto &file : *files)
        names.push_back(std::move(file.name));
  return names;
}

// Takes away what a failed step unpacked: a half-filled folder would pass for finished with the
// launch's own check, which takes any entry as ready.
void remove_unpacked_natives(const fs::path &natives_dir,
                             std::optional<LinkedNativesFolder> &linked) {
  if (linked) {
    (void)linked->remove_own();
    return;
  }
  std::error_code ec;
  std::vector<fs::path> written;
  for (fs::directory_iterator it(natives_dir, ec), end; !ec && it != end; it.increment(ec))
    written.push_back(it->path());
  for (const auto &path : written)
    fs::remove_all(path, ec);
}

} // namespace

DownloadResult extract_all_natives(std::vector<DownloadTask> downloads,
                                   std::vector<fs::path> archives,
                                   const loaders::VersionRequest &version,
                                   const DownloadContext &context) {
  const fs::path natives_dir = version.game_dir / "natives";
  auto linked = LinkedNativesFolder::open(version.game_dir);
  // A folder that already holds every library of every archive, whole, is left alone: unpacking
  // it again on each launch only churns the same files.
  if (downloads.empty() && natives_folder_ready(natives_dir, archives, linked ? &*linked : nullptr))
    return {};
  const std::size_t kept = linked ? linked->remove_own() : 0;
  if (!linked) clear_natives_dir(natives_dir);
  std::error_code ec;
  fs::create_directories(natives_dir, ec);

  if (!downloads.empty())
    if (auto r = download_files_parallel(std::move(downloads), context); !r) return r;
  if (archives.empty()) return {};
  // Said here, where it is known: unpacking into a folder that is not there fails with
  // "No such file or directory", which names neither the folder nor why it is missing.
  if (ec) return std::unexpected(InstallerError::io_at(natives_dir, ec));

  // In a linked folder what is there now is the player's: it is not unpacked over, and what will
  // be the launcher's is listed before it is written.
  std::set<std::string> keep;
  if (linked) {
    std::vector<std::string> own;
    for (auto &name : names_unpacked_from(archives)) {
      std::error_code unseen;
      const auto there = fs::symlink_status(natives_dir / platform::path_from_utf8(name), unseen);
      if (fs::exists(there) && !linked->owns(name))
        keep.insert(std::move(name));
      else
        own.push_back(std::move(name));
    }
    if (auto claimed = linked->claim(own); !claimed)
      return std::unexpected(
          InstallerError::io_at(version.game_dir / ".launcher-cache", claimed.error()));
    if (kept != 0) util::print_out(linked->kept_line(kept));
  }

  // One stop for the whole step: the caller's request, or the first failed archive.
  std::stop_source stop;
  std::stop_callback forward(context.stop, [&] { stop.request_stop(); });
  std::vector<std::optional<InstallerError>> failures(archives.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < archives.size(); i = next++) {
      auto r = extract_native_archive(archives[i], natives_dir, stop.get_token(),
                                      linked ? &keep : nullptr);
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
  remove_unpacked_natives(natives_dir, linked);
  return std::unexpected(std::move(*failed));
}

} // namespace corvane::install

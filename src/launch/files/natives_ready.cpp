// Filling a missing or empty natives folder from the version's native archives.
#include "launch/files/natives_ready.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/zip_reader.h"
#include "install/natives.h"
#include "launch/road/launch_events.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Fills an empty natives folder from the version's native archives and puts it back to empty when
// that fails. For each archive the order is: find it, check its size and SHA-1, open it, claim its
// names when the folder is a link, then write its entries. The emptiness of the folder is the only
// sign of readiness between launches, which is why a failed run has to clear what it wrote. Entry
// names pass through one filter both when they are claimed and when they are written.
std::string display(const fs::path &p) { return platform::path_to_utf8(p); }

bool folder_has_entry(const fs::path &dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be opened answers the same as an empty one.
  return !ec && it != fs::directory_iterator();
}

// The entry's components below the natives folder, or none when the name is unsafe: a NUL, a
// root or drive, a climb above the start at any point, or a piece Windows cannot name. Both "/"
// and "\" separate, as they do where the game runs.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  // A colon in second place is a drive, as in "C:x.dll", which Windows would resolve outside the
  // natives folder.
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes the end of the name: the last piece sets start to one past the size, and
  // that ends the loop. An empty name gives no components, and the callers skip it.
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    auto piece = name.substr(start, end - start);
    if (piece == "..") {
      // Climbing is judged step by step: "a/../b" becomes "b", but "a/../../b" is refused because
      // the second ".." finds nothing left to drop.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      if (!util::is_safe_path_component(piece)) return std::nullopt;
      parts.emplace_back(piece);
    }
    start = end + 1;
  }
  return parts;
}

bool is_link_entry(const archive::ZipEntry &entry) {
  // The upper 16 bits of the attributes hold the Unix mode in archives made on Unix; 0170000 masks
  // the file type and 0120000 is a symbolic link.
  return ((entry.external_attributes >> 16) & 0170000) == 0120000;
}

std::expected<void, std::string> verify_archive(const fs::path &archive,
                                                const loaders::Native &native) {
  // The size is compared before the hash because it needs no reading of the file. An archive for
  // which the version gives neither passes unchecked.
  if (native.size) {
    std::error_code ec;
    auto size = fs::file_size(archive, ec);
    if (ec)
      return std::unexpected("打开 native 库失败 " + display(archive) + ": " +
                             util::io_error_text(ec));
    if (size != *native.size)
      return std::unexpected("native 库校验失败 " + display(archive) + ": 大小为 " +
                             std::to_string(size) + " 字节，应为 " + std::to_string(*native.size) +
                             " 字节");
  }
  if (native.sha1) {
    auto digest = util::sha1_file_hex(archive);
    if (!digest)
      return std::unexpected("打开 native 库失败 " + display(archive) + ": " +
                             util::io_error_text(digest.error()));
    if (!util::sha1_hex_equal(*digest, *native.sha1))
      return std::unexpected("native 库校验失败 " + display(archive) + ": SHA-1 为 " + *digest +
                             "，应为 " + *native.sha1);
  }
  return {};
}

std::expected<void, std::string>
write_entry(const archive::ZipReader &zip, const archive::ZipEntry &entry, const fs::path &target) {
  std::error_code ec;
  auto parent = target.parent_path();
  // An archive need not list its folders, so each file makes its own parents.
  fs::create_directories(parent, ec);
  if (ec)
    return std::unexpected("创建 native 父目录失败 " + display(parent) + ": " +
                           util::io_error_text(ec));
  // A link left in the target's place is replaced, never written through.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  auto file = platform::open_file(target, {.access = platform::OpenAccess::write,
                                           .creation = platform::OpenCreation::create_or_truncate,
                                           .follow_links = false});
  if (!file)
    return std::unexpected("写入 native 文件失败 " + display(target) + ": " +
                           util::io_error_text(file.error()));
  // Set by the callback alone, so that a failure to write the target is told apart from a failure
  // to read the archive, and the message carries the right cause.
  std::error_code write_error;
  auto read =
      zip.read_to(entry, [&](std::string_view piece) -> std::expected<void, archive::ArchiveError> {
        if (auto w = file->write_all(piece); !w) {
          write_error = w.error();
          return std::unexpected(
              archive::ArchiveError{archive::ArchiveError::Kind::Io, {}, w.error()});
        }
        return {};
      });
  (void)file->close();
  // A partly written target is left where it is; ensure_natives_ready clears it along with the
  // rest.
  if (!read)
    return std::unexpected(
        "解压 native 文件失败 " + display(target) + ": " +
        (write_error ? util::io_error_text(write_error) : read.error().message()));
  return {};
}

std::expected<void, std::string>
unpack_natives(const fs::path &natives, const fs::path &game_dir, const loaders::Version &version,
               const LibraryFileResolver &resolve_library_file,
               std::optional<install::LinkedNativesFolder> &linked) {
  std::error_code ec;
  std::set<fs::path> unpacked;
  // The caller has made sure that the list is present; it is dereferenced here without a test.
  for (const auto &native : *version.natives) {
    if (!native.path) continue;
    auto archive = resolve_library_file(game_dir, *native.path);
    if (!fs::is_regular_file(archive, ec))
      return std::unexpected("缺少 native 库文件，无法准备启动环境: " + display(archive));
    // Several natives may resolve to one archive. It is unpacked once, checked against the values
    // of the first that names it.
    if (!unpacked.insert(archive).second) continue;
    notice("[LAUNCH] extract native archive: " + display(archive) + " -> " + display(natives));
    if (auto ok = verify_archive(archive, native); !ok) return ok;
    auto zip = archive::ZipReader::open(archive);
    if (!zip) {
      if (zip.error().kind == archive::ArchiveError::Kind::Open)
        return std::unexpected("打开 native 库失败 " + display(archive) + ": " +
                               util::io_error_text(zip.error().io));
      return std::unexpected("读取 native 库失败 " + display(archive) + ": " +
                             zip.error().message());
    }
    // What an archive unpacks into a linked folder is listed as the launcher's before it is
    // written.
    if (linked) {
      std::vector<std::string> names;
      for (const auto &entry : zip->entries()) {
        // This filter has to stay the same as the one in the writing loop below, or files would be
        // written that were never claimed.
        auto parts = safe_components(entry.name);
        if (!parts || parts->empty() || (*parts)[0] == "META-INF" || is_link_entry(entry))
          continue;
        std::string name; // the entry and each folder it makes
        // The name grows piece by piece: "a/b/c.dll" lists "a", then "a/b", then "a/b/c.dll".
        for (const auto &p : *parts)
          names.push_back(name += (name.empty() ? "" : "/") + p);
      }
      if (auto claimed = linked->claim(names); !claimed)
        return std::unexpected("记录 natives 解压清单失败 " +
                               display(game_dir / ".launcher-cache") + ": " +
                               util::io_error_text(claimed.error()));
    }
    for (const auto &entry : zip->entries()) {
      // An entry that cannot be read at all fails before its target is made.
      if (auto readable = zip->check_entry(entry); !readable)
        return std::unexpected("读取 native 压缩条目失败 " + display(archive) + ": " +
                               readable.error().message());
      auto parts = safe_components(entry.name);
      // The comparison is made on the cleaned components, so "./META-INF/x" is skipped too, while
      // a META-INF deeper down, as in "a/META-INF/x", is unpacked.
      if (!parts || parts->empty() || (*parts)[0] == "META-INF" || is_link_entry(entry)) continue;
      auto target = natives;
      // Built from the checked components and not from the raw name, which may still hold ".." or
      // backslashes.
      for (const auto &p : *parts)
        target /= platform::path_from_utf8(p);
      if (entry.is_directory()) {
        fs::create_directories(target, ec);
        if (ec)
          return std::unexpected("创建 native 目录失败 " + display(target) + ": " +
                                 util::io_error_text(ec));
        continue;
      }
      if (auto w = write_entry(*zip, entry, target); !w) return w;
    }
  }
  return {};
}

} // namespace

std::expected<void, std::string>
ensure_natives_ready(const fs::path &game_dir, const loaders::Version &version,
                     const LibraryFileResolver &resolve_library_file) {
  auto natives = game_dir / "natives";
  // One entry of any kind is enough to leave the folder alone; its contents are not compared with
  // the archives.
  if (folder_has_entry(natives) || !version.natives || version.natives->empty()) return {};
  std::error_code ec;
  fs::create_directories(natives, ec);
  if (ec)
    return std::unexpected("创建 natives 目录失败 " + display(natives) + ": " +
                           util::io_error_text(ec));
  // A folder that is a link may be the player's own: only what this launcher unpacked goes there.
  auto linked = install::LinkedNativesFolder::open(game_dir);
  if (auto unpacked = unpack_natives(natives, game_dir, version, resolve_library_file, linked);
      !unpacked) {
    // The folder was empty: what this run unpacked goes again, or the next launch would take a
    // half-filled folder for a ready one.
    if (linked) {
      (void)linked->remove_own();
      return unpacked;
    }
    // The paths are collected first and removed afterwards, because changing a folder while
    // iterating over it leaves open which entries the iterator still shows.
    std::vector<fs::path> written;
    for (fs::directory_iterator it(natives, ec), end; !ec && it != end; it.increment(ec))
      written.push_back(it->path());
    // Errors in the clean-up are dropped so that the caller gets the failure that caused it.
    for (const auto &path : written)
      fs::remove_all(path, ec);
    return unpacked;
  }
  // Unpacking can succeed and still write nothing, for instance when no native has a path or the
  // archives hold only META-INF. That is reported here and not left for the game to run into.
  if (!folder_has_entry(natives))
    return std::unexpected("未能生成 natives 启动文件: " + display(natives));
  return {};
}

} // namespace corvane::launch

// Directory links on Windows: junctions, made with FSCTL_SET_REPARSE_POINT (or `mklink /J` where
// the call is refused), tested by their reparse attribute, and removed as links. Removals never
// descend through a reparse point.
#include "platform/links.h"

#include "platform/win32_support.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_side.h"

namespace corvane::platform {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

std::error_code last_error() { return win32::last_error_win(); }

// The mount-point form of a reparse buffer (the layout the file system defines for junctions).
struct MountPointReparseBuffer {
  // The fields take 16 bytes. The first 8 (tag, data_length, reserved) are not counted in
  // data_length; the four words after them are.
  DWORD tag;
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes, and offsets count from the start of the names, not of the
  // buffer.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  // followed by the two names, each NUL-terminated
};

// Turns "\\?\C:\jdk" into "C:\jdk", because set_junction puts its own prefix before the target and
// the two must not pile up.
std::wstring without_long_prefix(std::wstring p) {
  if (p.starts_with(L"\\\\?\\")) p.erase(0, 4);
  return p;
}

std::expected<void, std::error_code> set_junction(const fs::path &link, const std::wstring &target) {
  // Backup semantics are needed to open a folder at all, and the reparse flag opens the entry
  // itself instead of what it may lead to. The folder must exist already; link_directory creates
  // it first.
  Handle dir(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir.valid()) return std::unexpected(last_error());
  const std::wstring substitute = L"\\??\\" + target;
  const std::wstring &print = target;
  // For the target "C:\jdk" (6 characters) the substitute has 10, so names_bytes is (11 + 7) * 2 =
  // 36, data_length 44, substitute_length 20, print_offset 22 and print_length 12.
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // This bound also keeps the lengths and offsets below within 16 bits, so the casts to WORD
  // cannot cut them.
  if (names_bytes + 8 > MAXIMUM_REPARSE_DATA_BUFFER_SIZE)
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::vector<std::byte> buffer(sizeof(MountPointReparseBuffer) + names_bytes);
  MountPointReparseBuffer header{};
  header.tag = IO_REPARSE_TAG_MOUNT_POINT;
  header.data_length = static_cast<WORD>(8 + names_bytes); // the four offsets and lengths + names
  header.substitute_offset = 0;
  // The lengths leave out the terminating NUL, while print_offset has to step over it.
  header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof header);
  std::byte *names = buffer.data() + sizeof header;
  std::memcpy(names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(names + header.print_offset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr))
    return std::unexpected(last_error());
  return {};
}

// `cmd /c mklink /J`: the paths are quoted, and cmd would expand % and ! even inside quotes, so
// paths holding them are not handed to it.
std::expected<void, std::error_code> mklink_junction(const fs::path &link,
                                                     const std::wstring &target) {
  auto link_text = path_to_utf8(fs::absolute(link));
  auto target_text = win32::narrow(target);
  for (const auto *p : {&link_text, &target_text})
    if (p->find_first_of("\"%!\r\n") != std::string::npos)
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // mklink is built into cmd and is no program of its own. /d skips the AutoRun commands of the
  // registry, and /v:off turns off delayed expansion.
  auto run = run_captured({"cmd.exe", "/d", "/v:off", "/c", "mklink", "/J", link_text, target_text},
                          std::chrono::seconds(30));
  if (!run) return std::unexpected(run.error());
  // Some systems answer 0 and make nothing: only the junction itself counts.
  if (run->exit_code != 0 || !is_link(link))
    return std::unexpected(std::make_error_code(std::errc::not_supported));
  return {};
}

std::expected<void, std::error_code> remove_entry(const fs::path &path, DWORD attributes) {
  // A read-only entry cannot be deleted until the attribute goes.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // A link to a folder carries the directory attribute too, so it needs RemoveDirectoryW, which
  // takes away the link and leaves the target's content alone.
  BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                    : ::DeleteFileW(path.c_str());
  if (!ok) {
    DWORD e = ::GetLastError();
    // An entry that is already gone counts as removed; other errors are reported.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(win32::error_of_win(e));
  }
  return {};
}

// Empties the folder depth first and then removes it, since RemoveDirectoryW refuses one that
// still has entries. The first failure stops the walk, and what was removed before it stays
// removed.
std::expected<void, std::error_code> remove_folder(const fs::path &dir) {
  WIN32_FIND_DATAW data;
  const fs::path pattern = dir / L"*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    // Finding no match means there is nothing to empty, so control goes on to remove the folder
    // itself.
    if (e != ERROR_FILE_NOT_FOUND) return std::unexpected(win32::error_of_win(e));
  } else {
    std::expected<void, std::error_code> result;
    do {
      std::wstring_view name(data.cFileName);
      // In a do-while loop, continue jumps to the condition, so the search still moves on to the
      // next entry.
      if (name == L"." || name == L"..") continue;
      fs::path entry = dir / data.cFileName;
      const DWORD a = data.dwFileAttributes;
      // A junction has both attributes and must go to remove_entry; descending would delete the
      // content of its target.
      if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
        result = remove_folder(entry);
      else
        result = remove_entry(entry, a);
    } while (result && ::FindNextFileW(find, &data));
    // Read before FindClose can overwrite it. It matters only when the loop ended without a failed
    // removal, and then ERROR_NO_MORE_FILES is the normal end.
    const DWORD e = ::GetLastError();
    ::FindClose(find);
    if (!result) return result;
    if (e != ERROR_NO_MORE_FILES) return std::unexpected(win32::error_of_win(e));
  }
  // The attributes are fetched for the folder itself so that remove_entry can clear a read-only
  // mark on it.
  DWORD a = win32::entry_attributes(dir);
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  return remove_entry(dir, a);
}

} // namespace

std::expected<void, std::error_code> system_side::link_directory(const fs::path &link,
                                                              const fs::path &target) {
  const std::wstring target_text = without_long_prefix(target.lexically_normal().native());
  // Fails when anything is at the link's path already, so the steps below never turn an existing
  // folder into a junction.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return std::unexpected(last_error());
  auto made = set_junction(link, target_text);
  if (made) return {};
  // The folder made for the call goes again before the fallback makes its own.
  ::RemoveDirectoryW(link.c_str());
  auto fallback = mklink_junction(link, target_text);
  if (fallback) return {};
  std::error_code ec;
  // A failed mklink may leave a plain folder behind. RemoveDirectoryW deletes it only if it is
  // empty.
  if (fs::exists(fs::symlink_status(link, ec)) && !is_link(link)) ::RemoveDirectoryW(link.c_str());
  // The direct call's error is the one reported, unless it says only that junctions are not
  // supported; then the fallback's error is returned.
  return std::unexpected(made.error() == std::errc::not_supported ? fallback.error() : made.error());
}

bool is_link(const fs::path &path) {
  DWORD a = win32::entry_attributes(path);
  // Tests the attribute and not the tag, so symbolic links count as well as junctions.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::expected<void, std::error_code> remove_link(const fs::path &path) {
  DWORD a = win32::entry_attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                           : ::DeleteFileW(path.c_str());
  if (!ok) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> remove_tree_no_follow(const fs::path &given) {
  // With a trailing separator the filename is empty, so "a\b\" is handled as "a\b".
  fs::path path = given.has_filename() ? given : given.parent_path();
  DWORD a = win32::entry_attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(win32::error_of_win(e));
  }
  // Files and links are removed as single entries; only a real folder is walked.
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return remove_entry(path, a);
  return remove_folder(path);
}

} // namespace corvane::platform

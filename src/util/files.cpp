// Whole-file reads, safe temporary files and atomic writes through the platform's file calls.
#include "util/files.h"

#include <cstring>
#include <ctime>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

std::error_code errc(std::errc e) { return std::make_error_code(e); }

class FileCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "corvane.file"; }
  std::string message(int e) const override {
    switch (static_cast<FileErrc>(e)) {
    case FileErrc::not_regular_file:
      return "not a regular file";
    case FileErrc::too_large:
      return "file too large";
    }
    return "file error";
  }
};

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string random_hex16() {
  unsigned char bytes[8];
  if (!platform::fill_random(bytes)) { // no entropy source: still unique in this process, and
                                       // the exclusive creation holds
    static unsigned long long counter = 0;
    unsigned long long v = (static_cast<unsigned long long>(platform::current_pid()) << 32) ^
                           ++counter ^
                           static_cast<unsigned long long>(::time(nullptr)) * 0x9E3779B97F4A7C15ull;
    std::memcpy(bytes, &v, sizeof bytes);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The pid of a name "<anything>.tmp-<pid>-<hex digits>", nullopt for any other name.
std::optional<platform::Pid> temporary_file_pid(std::string_view name) {
  auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  auto rest = name.substr(mark + kTemporaryMark.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9) return std::nullopt;
  auto pid_text = rest.substr(0, dash), tail = rest.substr(dash + 1);
  if (tail.empty() || tail.size() > 32) return std::nullopt;
  long long pid = 0;
  for (char c : pid_text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : tail)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  if (pid <= 0 || pid > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<platform::Pid>(pid);
}

// A process that cannot be asked about counts as running: its files stay.
bool process_runs(platform::Pid pid) {
  auto found = platform::find_running_process(pid);
  return !found || found->has_value();
}

} // namespace

const std::error_category &file_category() {
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileErrc e) { return {static_cast<int>(e), file_category()}; }

bool regular_file_holds(const fs::path &path, std::string_view bytes) {
  auto text = read_file(path, bytes.size());
  return text && *text == bytes;
}

namespace {

// The file at `path` opened for reading, and its facts, when it is a regular file.
std::expected<std::pair<platform::File, platform::FileInfo>, std::error_code>
open_regular(const fs::path &path) {
  if (platform::holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // Non-blocking, so that opening a FIFO returns at once; the flag does not matter for the
  // regular files that are then read.
  auto file = platform::open_file(path, {.never_block = true});
  if (!file) return std::unexpected(file.error());
  auto info = file->info();
  if (!info) return std::unexpected(info.error());
  if (info->kind != platform::FileKind::regular)
    return std::unexpected(info->kind == platform::FileKind::directory
                               ? errc(std::errc::is_a_directory)
                               : make_error_code(FileErrc::not_regular_file));
  return std::pair{std::move(*file), *info};
}

} // namespace

std::expected<platform::MappedFile, std::error_code> map_whole_file(const fs::path &path,
                                                                    std::size_t limit) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->second.size > limit) return std::unexpected(make_error_code(FileErrc::too_large));
  return platform::map_file(opened->first, static_cast<std::size_t>(opened->second.size));
}

std::expected<std::string, std::error_code> read_file(const fs::path &path, std::size_t limit) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(opened.error());
  const platform::File &file = opened->first;
  const platform::FileInfo &info = opened->second;
  // Read straight into the text, sized by fstat plus one byte: that byte tells a file of exactly
  // `limit` bytes from a longer one, and the size can change while reading (/proc files have none).
  // The text's new room is neither zeroed nor faulted in page by page.
  std::string out;
  std::size_t capacity = info.size > 0 && info.size <= limit
                             ? static_cast<std::size_t>(info.size) + 1
                             : std::min<std::size_t>(65536, limit + 1);
  std::error_code failure;
  for (bool end = false; !end;) {
    const std::size_t kept = out.size();
    out.resize_and_overwrite(capacity, [&](char *p, std::size_t n) {
      std::size_t filled = kept;
      platform::prefault_for_write(p + filled, n - filled);
      while (filled < n) {
        auto got = file.read_some(std::span(p + filled, n - filled));
        if (!got) {
          failure = got.error();
          break;
        }
        if (*got == 0) {
          end = true;
          break;
        }
        filled += *got;
      }
      return filled;
    });
    if (failure) return std::unexpected(failure);
    if (out.size() > limit) return std::unexpected(make_error_code(FileErrc::too_large));
    if (out.size() < capacity) end = true;
    capacity = std::min(capacity * 2, limit + 1);
  }
  return out;
}

std::string temporary_name_base(const fs::path &target) {
  std::string name = platform::path_to_utf8(target.filename());
  if (name.size() <= 200) return name;
  // A cut name ends in a digest of the whole one, so that long names that begin alike differ.
  const std::string digest = sha1_hex(name).substr(0, 12);
  std::size_t cut = 200 - 1 - digest.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  name.resize(cut);
  return name + "~" + digest;
}

std::expected<TemporaryFile, std::error_code> create_temporary_file(const fs::path &target,
                                                                    unsigned mode) {
  if (platform::holds_nul(target) || !target.has_filename())
    return std::unexpected(errc(std::errc::invalid_argument));
  // A target of the longest name a file may have still gets a temporary file beside it.
  const std::string stem = temporary_name_base(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path =
        target.parent_path() /
        platform::path_from_utf8(stem + std::string(kTemporaryMark) +
                                 std::to_string(platform::current_pid()) + "-" + random_hex16());
    auto file = platform::open_file(path, {.access = platform::OpenAccess::write,
                                           .creation = platform::OpenCreation::create_new,
                                           .mode = mode,
                                           .follow_links = false});
    if (file) return TemporaryFile{std::move(*file), std::move(path)};
    if (file.error() != std::errc::file_exists) return std::unexpected(file.error());
  }
  return std::unexpected(errc(std::errc::file_exists));
}

std::expected<fs::path, std::error_code> final_link_target(const fs::path &path) {
  if (platform::holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto status = fs::symlink_status(current, ec);
    if (ec || !fs::is_symlink(status)) return current; // missing or not a link: written there
    auto link = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(ec);
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  return std::unexpected(errc(std::errc::too_many_symbolic_link_levels));
}

std::expected<void, std::error_code> write_file_atomic(const fs::path &path, std::string_view bytes,
                                                       const AtomicWriteOptions &options) {
  auto target = options.follow_links ? final_link_target(path) : path;
  if (!target) return std::unexpected(target.error());
  auto temporary = create_temporary_file(*target, options.new_file_mode & 07777);
  if (!temporary) return std::unexpected(temporary.error());
  platform::File &file = temporary->file;
  std::expected<void, std::error_code> written;
  // A replaced file keeps its permissions, as an overwrite in place would: a file its owner made
  // private stays private.
  if (options.mode) {
    written = file.set_permissions(*options.mode & 07777);
  } else if (auto old = platform::file_info(*target);
             old && old->kind == platform::FileKind::regular) {
    written = file.set_permissions(old->permissions);
  }
  if (written) written = file.write_all(bytes);
  if (written && options.sync) written = file.sync();
  if (auto closed = file.close(); !closed && written) written = std::unexpected(closed.error());
  if (written) written = platform::replace_file(temporary->path, *target);
  if (!written) (void)platform::remove_file(temporary->path);
  return written;
}

void sweep_stale_temporary_files(const fs::path &dir) {
  if (platform::holds_nul(dir)) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = platform::path_to_utf8(it->path().filename());
    auto pid = temporary_file_pid(name);
    if (!pid || process_runs(*pid)) continue;
    std::error_code ignored;
    if (!it->is_regular_file(ignored) || it->is_symlink(ignored)) continue;
    (void)platform::remove_file(it->path());
  }
}

std::string io_error_text(const std::error_code &ec) {
  if (ec.category() == file_category()) return ec.message();
  return platform::error_text(ec) + " (os error " + std::to_string(ec.value()) + ")";
}

namespace {

bool is_missing_permission(const std::error_code &ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

} // namespace

std::string write_error_text(const std::filesystem::path &target, const std::error_code &ec) {
  if (is_missing_permission(ec)) return create_folder_error_text(target, ec);
  return platform::decode_utf8_lossy(platform::path_to_utf8(target)) + ": " + io_error_text(ec);
}

std::string create_folder_error_text(const std::filesystem::path &folder,
                                     const std::error_code &ec) {
  if (!is_missing_permission(ec)) return io_error_text(ec);
  std::filesystem::path refused = folder;
  std::error_code probe;
  while (refused.has_relative_path() && !std::filesystem::exists(refused, probe))
    refused = refused.parent_path();
  return platform::decode_utf8_lossy(platform::path_to_utf8(refused)) + ": " + io_error_text(ec);
}

} // namespace corvane::util

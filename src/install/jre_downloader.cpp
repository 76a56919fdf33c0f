// The runtime download: the archive and its published checksum, the archive streamed to a
// temporary file under a size cap and verified as it arrives, unpacked from that file into a
// temporary folder, the runtime located in its one top folder and its version checked (its
// release file, or "-version" without one), then moved into place.
#include "install/jre_downloader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "install/download_engine.h"
#include "install/extract.h"
#include "install/java_runtime.h"
#include "net/download_error.h"
#include "net/status.h"
#include "platform/file.h"
#include "platform/links.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/target.h"
#include "platform/utf8.h"
#include "util/download_progress.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha256.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

namespace {

void send(const EventSender *events, JavaEvent event) {
  if (events && *events) (*events)(PellixEvent{std::move(event)});
}

// The names of the staging folders this process is filling (unique in the process, whatever
// runtimes folder they are in). A name is entered before its folder is made, so that a sweep
// running beside it never takes the folder for an earlier process's.
struct OwnStagingFolders {
  std::mutex mutex;
  std::set<std::string> names;
};
OwnStagingFolders &own_staging_folders() {
  static OwnStagingFolders folders;
  return folders;
}
bool is_own_staging_folder(const std::string &name) {
  auto &own = own_staging_folders();
  std::lock_guard lock(own.mutex);
  return own.names.contains(name);
}
void set_own_staging_folder(const fs::path &path, bool own_it) {
  auto &own = own_staging_folders();
  std::lock_guard lock(own.mutex);
  if (own_it)
    own.names.insert(platform::path_to_utf8(path.filename()));
  else
    own.names.erase(platform::path_to_utf8(path.filename()));
}

// A temporary folder beside the install folder, named ".partial-<install>-<pid>-<n>" after the
// process that fills it, and removed with its content when the download ends, whatever way it
// ends. A process killed meanwhile leaves it behind for a later download to remove.
class StagingFolder {
public:
  static std::expected<StagingFolder, std::error_code> create(const fs::path &runtimes_folder,
                                                              const std::string &install_name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path p = runtimes_folder /
                   (std::string(runtime_staging_prefix) + install_name + "-" +
                    std::to_string(platform::current_pid()) + "-" + std::to_string(counter++));
      set_own_staging_folder(p, true);
      std::error_code ec;
      if (fs::create_directory(p, ec)) return StagingFolder(std::move(p));
      set_own_staging_folder(p, false);
      if (ec) return std::unexpected(ec);
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }
  StagingFolder(StagingFolder &&other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagingFolder(const StagingFolder &) = delete;
  StagingFolder &operator=(const StagingFolder &) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    (void)platform::remove_tree_no_follow(path_);
    set_own_staging_folder(path_, false);
  }
  const fs::path &path() const { return path_; }

private:
  explicit StagingFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The pid in a staging folder's name, nullopt when the name is not of the form StagingFolder
// gives it.
std::optional<platform::Pid> staging_owner(std::string_view name) {
  if (!is_runtime_staging_name(name)) return std::nullopt;
  name.remove_prefix(runtime_staging_prefix.size());
  auto number_after_last_dash = [&name]() -> std::optional<std::uint64_t> {
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view digits = name.substr(dash + 1);
    name = name.substr(0, dash);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || digits.empty() || digits.size() > 10 ||
        end != digits.data() + digits.size())
      return std::nullopt;
    return value;
  };
  if (!number_after_last_dash()) return std::nullopt;
  auto pid = number_after_last_dash();
  if (!pid || name.empty() || *pid == 0 || *pid > INT_MAX) return std::nullopt;
  return static_cast<platform::Pid>(*pid);
}

// Whether the running process `pid` may be a launcher filling a staging folder: it runs a
// program of our program's file name (a copy of the launcher elsewhere shares the runtimes
// folder). When that cannot be told, it may.
bool may_be_launcher(platform::Pid pid, const std::optional<fs::path> &own_program) {
  auto program = platform::process_executable(pid);
  if (!program) return true;
  if (!*program) return false; // no running process
  return !own_program || (*program)->filename() == *own_program;
}

// Removes the staging folders in `runtimes` that no running download fills: those of ended
// processes, of pids that now run another program, and this process's own that it is not
// filling (left by an earlier process of the same pid). Only real folders are removed, and never
// through a link; what cannot be removed now is left for a later download.
void remove_abandoned_staging_folders(const fs::path &runtimes) {
  auto entries = platform::list_directory(runtimes);
  if (!entries) return;
  const auto self = platform::current_pid();
  std::optional<fs::path> own_program;
  if (auto exe = platform::executable_path()) own_program = exe->filename();
  for (const auto &entry : *entries) {
    if (entry.is_symlink || !entry.is_dir) continue;
    auto owner = staging_owner(entry.name);
    if (!owner) continue;
    const bool abandoned =
        *owner == self ? !is_own_staging_folder(entry.name) : !may_be_launcher(*owner, own_program);
    if (abandoned) (void)platform::remove_tree_no_follow(entry.path);
  }
}

// A client of its own for runtime archives, with the stall limit of every download (no limit on
// the whole transfer). Built once, on the first download.
net::HttpClient &runtime_download_client() {
  static net::HttpClient *client = [] {
    net::HttpClientSettings settings;
    settings.stall_timeout = net::download_stall_limit();
    auto built = net::HttpClient::create(settings);
    return built ? built->release() : &library_http_client();
  }();
  return *client;
}

// A DownloadFailed text of the archive's request: "HTTP request failed: " and the cause.
JreDownloadError archive_request_failed(std::string_view client_text) {
  return JreDownloadError::download_failed(net::DownloadError::http_failure_text(client_text));
}

// A body's length as the answer states it; nullopt when it states none (or one it cannot mean).
std::optional<std::uint64_t> stated_length(const net::ResponseHead &head) {
  auto length = head.header("Content-Length");
  if (!length) return std::nullopt;
  std::string_view v = util::trim(*length);
  bool digits = !v.empty() && v.size() <= 19;
  for (char c : v)
    digits = digits && c >= '0' && c <= '9';
  if (!digits) return v.empty() ? std::nullopt : std::optional(max_runtime_archive_size + 1);
  return std::stoull(std::string(v));
}

// Streams the archive into `file`, checking its size and SHA-256 against what the distribution
// publishes as the bytes arrive. The error is the whole DownloadFailed, VerificationFailed or Io
// case.
std::expected<void, JreDownloadError>
fetch_archive(const RuntimePackage &package, const fs::path &file, JavaDistribution distribution,
              std::uint8_t version, const EventSender *events, std::stop_token stop) {
  const std::string url(util::trim(platform::decode_utf8_lossy(package.url)));
  auto size_mismatch = [&url](std::string detail) {
    return JreDownloadError::verification_failed("size mismatch for " + url + ": " + detail);
  };
  if (package.size && *package.size > max_runtime_archive_size)
    return std::unexpected(archive_request_failed(
        "published size of " + std::to_string(*package.size) + " bytes exceeds the limit of " +
        std::to_string(max_runtime_archive_size) + " bytes for url (" + url + ")"));
  auto raw = platform::open_file(file, {.access = platform::OpenAccess::write,
                                        .creation = platform::OpenCreation::create_new,
                                        .mode = 0600});
  if (!raw) return std::unexpected(JreDownloadError::io(raw.error()));

  std::optional<JreDownloadError> refused; // why the answer was turned down
  std::error_code write_error;
  std::uint64_t received = 0;
  util::Sha256 hasher;
  util::DownloadProgressStep progress_step;
  bool sized = false;
  net::BodySink sink;
  sink.on_head = [&](const net::ResponseHead &head) {
    if (head.status >= 400) {
      refused = archive_request_failed(net::status_error_text(head.status, head.url));
      return false;
    }
    const std::uint64_t stated = stated_length(head).value_or(0);
    if (stated > max_runtime_archive_size) {
      refused = archive_request_failed(
          "stated length of " + std::to_string(stated) + " bytes exceeds the limit of " +
          std::to_string(max_runtime_archive_size) + " bytes for url (" + head.url + ")");
      return false;
    }
    // A stated length counts the bytes as sent: compared only when they are not encoded.
    const auto encoding = head.header("Content-Encoding");
    const bool plain =
        !encoding || util::equals_ignore_ascii_case(util::trim(*encoding), "identity");
    if (package.size && stated > 0 && plain && stated != *package.size) {
      refused = size_mismatch("the answer states " + std::to_string(stated) + " bytes, " +
                              std::to_string(*package.size) + " are published");
      return false;
    }
    send(events,
         JavaDownloadStarted{std::string(distribution_name(distribution)), version, stated});
    sized = stated > 0;
    util::progress_add_planned(1, stated);
    return true;
  };
  sink.on_data = [&](std::string_view chunk) {
    if (package.size && received + chunk.size() > *package.size) {
      refused = size_mismatch("expected " + std::to_string(*package.size) +
                              " bytes, got at least " + std::to_string(received + chunk.size()));
      return false;
    }
    if (received + chunk.size() > max_runtime_archive_size) {
      refused = archive_request_failed("body exceeds the limit of " +
                                       std::to_string(max_runtime_archive_size) +
                                       " bytes for url (" + url + ")");
      return false;
    }
    hasher.update(chunk);
    if (auto written = raw->write_all(chunk); !written) {
      write_error = written.error();
      return false;
    }
    received += chunk.size();
    util::progress_add_bytes(chunk.size(), sized);
    if (received > 0) send(events, JavaDownloadProgress{received});
    return true;
  };

  auto result = runtime_download_client().stream(net::HttpRequest{net::Method::get, url, {}},
                                                 std::move(sink), std::move(stop));
  if (write_error) return std::unexpected(JreDownloadError::io(write_error));
  if (refused) return std::unexpected(std::move(*refused));
  if (!result)
    return std::unexpected(
        JreDownloadError::download_failed(net::DownloadError{result.error()}.message()));
  if (package.size && received != *package.size)
    return std::unexpected(size_mismatch("expected " + std::to_string(*package.size) +
                                         " bytes, got " + std::to_string(received)));
  if (const std::string actual = hasher.hex_digest();
      !package.sha256 || !util::equals_ignore_ascii_case(actual, *package.sha256))
    return std::unexpected(
        JreDownloadError::verification_failed("SHA-256 mismatch for " + url + ": expected " +
                                              package.sha256.value_or("") + ", got " + actual));
  if (auto synced = raw->sync(); !synced)
    return std::unexpected(JreDownloadError::io(synced.error()));
  util::progress_file_done();
  return {};
}

// Up to three top entries by name, for an error that says what the archive holds.
std::string top_names(const std::vector<platform::DirEntry> &entries) {
  std::string names;
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i)
    names += (i ? ", " : "") + platform::decode_utf8_lossy(entries[i].name);
  return entries.size() > 3 ? names + ", ..." : names;
}

// The unpacked runtime's home below `unpacked`, relative to it: the archive's one top folder,
// which must hold bin/{java}. An empty archive is JreNotFound for the install folder; an archive
// of several top entries is no runtime's layout; a lone top entry without bin/{java} is
// JreNotFound for where that java would be in the install folder.
std::expected<fs::path, JreDownloadError> locate_runtime(const fs::path &unpacked,
                                                         const fs::path &install,
                                                         std::string_view java_name) {
  auto entries = platform::list_directory(unpacked);
  if (!entries) return std::unexpected(JreDownloadError::io(entries.error()));
  if (entries->empty()) return std::unexpected(JreDownloadError::jre_not_found(install));
  std::sort(entries->begin(), entries->end(),
            [](const auto &a, const auto &b) { return a.name < b.name; });
  if (entries->size() > 1)
    return std::unexpected(JreDownloadError::invalid_runtime(
        "the archive holds " + std::to_string(entries->size()) + " entries at its top (" +
        top_names(*entries) + "), where a runtime has its one folder"));
  const auto &top = entries->front();
  const fs::path candidate = platform::path_from_utf8(top.name) / "bin" / std::string(java_name);
  std::error_code ec;
  const bool holds_java = top.is_dir && !top.is_symlink &&
                          fs::is_regular_file(fs::symlink_status(unpacked / candidate, ec));
  if (!holds_java) return std::unexpected(JreDownloadError::jre_not_found(install / candidate));
  return platform::path_from_utf8(top.name);
}

// Whether the unpacked runtime is one of at least `version`: its release file says so, or, for a
// runtime of this machine without one, its java answers "-version" (one of another system cannot
// be tried). `shown` is the java as the error names it, at its place in the install folder.
std::expected<void, JreDownloadError> check_runtime(const fs::path &staged_java,
                                                    const fs::path &shown, std::uint8_t version,
                                                    const platform::TargetPlatform &target,
                                                    std::chrono::milliseconds probe_time_limit,
                                                    std::stop_token stop) {
  auto too_old = [&](std::uint8_t major, const char *source) {
    return JreDownloadError::invalid_runtime(
        quoted_path(shown) + " is Java " + std::to_string(major) + " by its " + source + ", Java " +
        std::to_string(version) + " was asked for");
  };
  if (auto major = release_file_major(staged_java)) {
    if (*major < version) return std::unexpected(too_old(*major, "release file"));
    return {};
  }
  if (target.os_name != platform::host_target().os_name) return {};
  auto probed = run_version_probe(staged_java, probe_time_limit, std::move(stop));
  if (!probed)
    return std::unexpected(JreDownloadError::invalid_runtime(
        quoted_path(shown) + " has no release file naming its version and " +
        probed.error().text()));
  if (*probed < version) return std::unexpected(too_old(*probed, "\"-version\""));
  return {};
}

// Moves the unpacked runtime to `install`; an old install is set aside first and put back when
// the move fails, then removed with the staging folder.
std::expected<void, std::error_code>
move_into_place(const fs::path &unpacked, const fs::path &install, const fs::path &staging) {
  std::error_code ec;
  const bool had_old = fs::symlink_status(install, ec).type() != fs::file_type::not_found;
  ec.clear();
  const fs::path old = staging / "old";
  if (had_old) {
    fs::rename(install, old, ec);
    if (ec) return std::unexpected(ec);
  }
  fs::rename(unpacked, install, ec);
  if (ec) {
    std::error_code ignored;
    if (had_old) fs::rename(old, install, ignored);
    return std::unexpected(ec);
  }
  return {};
}

} // namespace

bool is_runtime_staging_name(std::string_view name) {
  return name.starts_with(runtime_staging_prefix);
}

std::expected<fs::path, JreDownloadError>
download_java_runtime(const fs::path &runtimes_folder, JavaDistribution distribution,
                      std::uint8_t version, const EventSender *events, std::stop_token stop) {
  return download_java_runtime(platform::host_target(), runtimes_folder, distribution, version,
                               events, std::move(stop));
}

std::expected<fs::path, JreDownloadError>
download_java_runtime(const platform::TargetPlatform &target, const fs::path &runtimes_folder,
                      JavaDistribution distribution, std::uint8_t version,
                      const EventSender *events, std::stop_token stop,
                      std::chrono::milliseconds probe_time_limit) {
  std::error_code ec;
  const fs::path runtimes = fs::absolute(runtimes_folder, ec).lexically_normal();
  if (ec) return std::unexpected(JreDownloadError::io(ec));
  const fs::path install = runtime_install_folder(runtimes, distribution, version);
  const std::string name(distribution_name(distribution));
  remove_abandoned_staging_folders(runtimes);

  auto package = distribution_package(target, distribution, version, stop);
  if (!package)
    return std::unexpected(JreDownloadError::download_failed("Failed to get download URL: " +
                                                             package.error().message()));
  // A runtime is code the launcher runs: nothing that cannot be verified is fetched.
  if (!package->sha256)
    return std::unexpected(JreDownloadError::verification_failed(
        "no SHA-256 checksum is published for " + std::string(util::trim(package->url)) +
        ", and an unverified runtime is not installed"));

  auto staging = StagingFolder::create(runtimes, platform::path_to_utf8(install.filename()));
  if (!staging) return std::unexpected(JreDownloadError::io(staging.error()));
  const bool zip = target.java_archive == "zip";
  const fs::path archive_file = staging->path() / ("runtime." + std::string(target.java_archive));
  const fs::path unpacked = staging->path() / "runtime";

  if (auto fetched = fetch_archive(*package, archive_file, distribution, version, events, stop);
      !fetched)
    return std::unexpected(std::move(fetched.error()));
  send(events, JavaDownloadCompleted{name, version});
  send(events, JavaExtractionStarted{name, version});

  // Unpacked from the file as it is read: the archive is never held in memory. Names that lead
  // out of the runtime's folder are refused, not cleaned into a second top entry.
  fs::create_directory(unpacked, ec);
  if (ec) return std::unexpected(JreDownloadError::io(ec));
  auto extracted =
      zip ? extract_zip_file(archive_file, unpacked, events, stop, UnsafeNames::refuse)
          : extract_tar_gz_file(archive_file, unpacked, events, stop, UnsafeNames::refuse);
  if (!extracted)
    return std::unexpected(JreDownloadError::extraction_failed(
        (zip ? "ZIP extraction failed: " : "TAR extraction failed: ") +
        extracted.error().message()));
  fs::remove(archive_file, ec); // unpacked: its disk space is freed at once

  auto home = locate_runtime(unpacked, install, target.java_name);
  if (!home) return std::unexpected(std::move(home.error()));
  const fs::path java_in_install = install / *home / "bin" / std::string(target.java_name);
  // ZIP entries carry no permissions; a tar archive's programs already have theirs.
  if (zip)
    if (auto runnable = platform::make_files_runnable(unpacked / *home / "bin"); !runnable)
      return std::unexpected(JreDownloadError::io(runnable.error()));
  if (auto checked = check_runtime(unpacked / *home / "bin" / std::string(target.java_name),
                                   java_in_install, version, target, probe_time_limit, stop);
      !checked)
    return std::unexpected(std::move(checked.error()));
  if (auto moved = move_into_place(unpacked, install, staging->path()); !moved)
    return std::unexpected(JreDownloadError::io(moved.error()));

  fs::path java = java_in_install.lexically_normal();
  send(events,
       JavaInstalled{name, version, platform::decode_utf8_lossy(platform::path_to_utf8(java))});
  return java;
}

} // namespace corvane::install

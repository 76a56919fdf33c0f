// Java runtime resolution: table, cache file, candidates probed in order, then the download.
#include "install/java_runtime.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "config/config_loader.h"
#include "install/installer_error.h"
#include "install/jre_downloader.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/target.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::install {

namespace fs = std::filesystem;

namespace {


// Settled paths, keyed by the major version that was asked for, not the one found: when a request
// for 17 is met by a Java 21, the path is stored under 17. The mutex guards `paths`, and each user
// locks it before touching the map.
struct JavaPathTable {
  std::mutex mutex;
  std::unordered_map<std::uint8_t, fs::path> paths;
};

// The one table of the process, built on first use. It comes back unlocked, so the caller takes
// `mutex` itself.
JavaPathTable &java_path_table() {
  static JavaPathTable table;
  return table;
}

// Serves the console lines and also the text of the cache file. A path that is not valid UTF-8 may
// come out altered here, so this text is not sure to lead back to the same file.
std::string display(const fs::path &path) {
  return platform::decode_utf8_lossy(platform::path_to_utf8(path));
}

// The error_code form of exists does not throw for a file system error: a path that cannot be
// looked at counts as missing. Links are followed, so a dangling link is missing too.
bool path_exists(const fs::path &path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// The absolute form of a folder given by a variable; nullopt when it is unset, empty or relative,
// so that nothing is ever looked for below the current folder.
std::optional<fs::path> absolute_folder(const std::optional<std::string> &value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The piece rule: the first run of digits and dots whose leading number (after a "1." prefix)
// is at most 255.
std::optional<std::uint8_t> first_piece_major(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto is_piece_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!is_piece_char(text[pos])) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && is_piece_char(text[end]))
      ++end;
    std::string_view piece = text.substr(pos, end - pos);
    // Step past the whole run before judging it, so that each rejection below goes on with the
    // next run and not with the middle of this one.
    pos = end;
    // "1.8.0" becomes "8.0" here and then "8", while "17.0.9" keeps its first number, 17.
    if (piece.starts_with("1.")) piece.remove_prefix(2);
    piece = piece.substr(0, piece.find('.'));
    // A run such as "." or "1." leaves no digits and names no version.
    if (piece.empty()) continue;
    unsigned value = 0;
    for (char c : piece) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Stopping at the first value above 255 also keeps the sum from overflowing: "2048" goes 2,
      // 20, 204, 2048, is refused, and the search moves on to the next run.
      if (value > 255) break;
    }
    if (value <= 255) return static_cast<std::uint8_t>(value);
  }
  return std::nullopt;
}

std::string cancelled_text() { return InstallerError::cancelled().message(); }

// The recursive part of find_java_executables. `visited` is shared by the whole descent, which is
// what ends a loop of folder links.
void collect_java_executables(const fs::path &folder, std::vector<fs::path> &out,
                              std::set<fs::path> &visited, const platform::TargetPlatform &target) {
  std::error_code ec;
  // The canonical path gives a folder and a link to it the same key. If it cannot be resolved, the
  // path as given has to do.
  fs::path key = fs::canonical(folder, ec);
  if (ec) key = folder;
  if (!visited.insert(key).second) return; // a link back to a folder already searched
  auto entries = platform::list_directory(folder);
  // A folder that cannot be listed adds nothing and does not stop the search of the others.
  if (!entries) return;
  for (const auto &entry : *entries) {
    if (entry.is_dir) {
      // A staging folder may hold a half unpacked runtime whose java already exists. The name is
      // tested at every depth, not just at the top.
      if (is_runtime_staging_name(entry.name)) continue;
      collect_java_executables(entry.path, out, visited, target);
      continue;
    }
    if (!platform::is_valid_utf8(entry.name)) continue;
    if (util::equals_ignore_ascii_case(entry.name, target.java_name) ||
        util::equals_ignore_ascii_case(entry.name, target.javaw_name))
      out.push_back(entry.path);
  }
}

// Components as the candidate list compares them.
std::vector<std::string> comparable_components(const fs::path &path) {
  // Example: `C:\Java\.\bin//java` gives "c:", "Java", "bin", "java". Only the text is compared:
  // links and ".." are not resolved, so two routes to one program can still differ here.
  const std::string text = platform::path_to_utf8(path);
  std::vector<std::string> parts;
  // The leading "/" is kept as a part of its own, so that "/opt/java" does not equal the relative
  // "opt/java".
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) parts.emplace_back("/");
  std::size_t pos = 0;
  // `pos` may equal the size once, after a trailing separator or for an empty text. That round
  // gives an empty part, which is dropped.
  while (pos <= text.size()) {
    auto end = text.find_first_of("/\\", pos);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    pos = end + 1;
  }
  // A drive letter ("C:") is the same in either case.
  std::size_t first = !parts.empty() && parts[0] == "/" ? 1 : 0;
  if (parts.size() > first && parts[first].size() == 2 && parts[first][1] == ':')
    parts[first] = util::to_lower_ascii(parts[first]);
  return parts;
}

void print_resolution_line(std::string line) { util::print_out(line); }

} // namespace

JavaSearchSources default_java_search_sources() {
  JavaSearchSources s;
  // A function and not a value: the configuration is read only when a resolution gets as far as
  // its candidates, so a hit in the table or the cache file does not load it.
  s.configured_path = []() -> std::optional<std::string> {
    auto config = config::kept_or_load_config();
    // A configuration that cannot be had only means one candidate fewer, not a failed resolution.
    if (!config) return std::nullopt;
    return config->java.jvm_path;
  };
  s.program_files = platform::env_var("ProgramFiles");
  s.program_files_x86 = platform::env_var("ProgramFiles(x86)");
  s.jvm_folders = platform::system_java_folders();
  s.path_list = platform::program_search_path();
  return s;
}

std::optional<std::uint8_t> parse_java_major(std::string_view text) {
  // The quoted version first, so that a line such as "Picked up JAVA_TOOL_OPTIONS: -Xmx2g"
  // before it cannot be taken for the version.
  constexpr std::string_view marker = "version \"";
  // Each marker is tried in turn, because a quoted text without a usable number must not hide a
  // later one. `openjdk version "17.0.9"` gives 17 at the first.
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    std::string_view rest = text.substr(at + marker.size());
    auto close = rest.find('"');
    if (close == std::string_view::npos) break;
    if (auto major = first_piece_major(rest.substr(0, close))) return major;
  }
  // No quoted version: the whole text is searched, so "openjdk 21.0.1" still gives 21.
  return first_piece_major(text);
}

std::string JavaProbeFailure::text() const {
  switch (kind) {
  case Kind::not_started:
    return "could not be started: " + util::io_error_text(io);
  case Kind::timed_out: {
    const auto ms = time_limit.count();
    // Whole seconds are shown as such: 10000 gives "10 s", 1500 gives "1500 ms".
    return "did not answer \"-version\" within " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  case Kind::failed:
    return "ended with exit code " + std::to_string(exit_code) + " on \"-version\"";
  case Kind::no_version:
    return "named no version on \"-version\"";
  }
  return {};
}

std::optional<std::uint8_t> release_file_major(const fs::path &java) {
  std::error_code ec;
  // The links have to be resolved first: for a /usr/bin/java that links into a runtime, two
  // folders up from the link would be /usr, not the runtime's home.
  fs::path program = fs::canonical(java, ec);
  if (ec) program = java;
  // A release file is a few kilobytes; anything far larger is not one.
  auto text = util::read_file(program.parent_path().parent_path() / "release", 1 << 20);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // Drops the line and its newline. The last line may have no newline, and the min keeps the
    // removal within the text.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    line = util::trim(line);
    if (!line.starts_with("JAVA_VERSION=")) continue;
    line.remove_prefix(std::string_view("JAVA_VERSION=").size());
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
      line = line.substr(1, line.size() - 2);
    // The value is the version alone ("17.0.9", "1.8.0_392"): its leading number is the major.
    if (line.empty() || line.front() < '0' || line.front() > '9') return std::nullopt;
    // The run of digits and dots ends at the underscore, so "1.8.0_392" is read as "1.8.0" and
    // gives 8. The first JAVA_VERSION line decides, whatever follows it.
    return first_piece_major(line);
  }
  return std::nullopt;
}

std::expected<std::uint8_t, JavaProbeFailure>
run_version_probe(const fs::path &path, std::chrono::milliseconds time_limit,
                  std::stop_token stop) {
  using Kind = JavaProbeFailure::Kind;
  // A relative path would be looked up on PATH or below the current folder: never run one.
  if (!path.is_absolute())
    return std::unexpected(JavaProbeFailure{
        Kind::not_started, {}, 0, std::make_error_code(std::errc::invalid_argument)});
  auto run = platform::run_captured({platform::path_to_utf8(path), "-version"}, time_limit, {},
                                    std::move(stop));
  if (!run) {
    // The time limit is told apart from other errors because resolve_java_cli_path prints a line
    // for it alone.
    if (run.error() == std::errc::timed_out)
      return std::unexpected(JavaProbeFailure{Kind::timed_out, time_limit, 0, {}});
    return std::unexpected(JavaProbeFailure{Kind::not_started, {}, 0, run.error()});
  }
  if (run->exit_code != 0)
    return std::unexpected(JavaProbeFailure{Kind::failed, {}, run->exit_code, {}});
  // Java writes its "-version" text to the error stream, so that comes first. The output stream
  // follows for a program that answers there.
  auto major = parse_java_major(platform::decode_utf8_lossy(run->err) +
                                platform::decode_utf8_lossy(run->out));
  if (!major) return std::unexpected(JavaProbeFailure{Kind::no_version, {}, 0, {}});
  return *major;
}

// For callers that need no reason: every kind of failure becomes nullopt.
std::optional<std::uint8_t> probe_java_major(const fs::path &path,
                                             std::chrono::milliseconds time_limit) {
  auto major = run_version_probe(path, time_limit);
  return major ? std::optional(*major) : std::nullopt;
}

std::expected<std::uint8_t, JavaProbeFailure>
java_major_version(const fs::path &java, std::chrono::milliseconds time_limit,
                   std::stop_token stop) {
  // With an answer from the release file no process is started, and neither the time limit nor the
  // stop token plays a part.
  if (auto major = release_file_major(java)) return *major;
  return run_version_probe(java, time_limit, std::move(stop));
}

fs::path prefer_javaw_executable(const fs::path &path) {
  return prefer_javaw_executable(path, platform::host_target());
}

// Only a file named like the target's java is exchanged. Any other name, a javaw included, comes
// back unchanged.
fs::path prefer_javaw_executable(const fs::path &path, const platform::TargetPlatform &target) {
  std::string name = platform::path_to_utf8(path.filename());
  if (platform::is_valid_utf8(name) && util::equals_ignore_ascii_case(name, target.java_name)) {
    fs::path sibling = path.parent_path() / std::string(target.javaw_name);
    if (path_exists(sibling)) return sibling;
  }
  return path;
}

fs::path java_path_cache_file(std::uint8_t major, const config::LauncherDirs &dirs) {
  return dirs.local_cache_folder / "launch" / ("java-" + std::to_string(major) + ".path");
}

fs::path java_runtimes_folder(const config::LauncherDirs &dirs) {
  return dirs.roaming_data_folder / "runtimes";
}

void remember_java_path(std::uint8_t major, const fs::path &path,
                        const config::LauncherDirs &dirs) {
  {
    // The table is filled before the disk is touched, so this process keeps the path even when the
    // cache file cannot be written. The lock ends with this block and is not held during the file
    // work.
    auto &table = java_path_table();
    std::lock_guard lock(table.mutex);
    table.paths[major] = path;
  }
  fs::path file = java_path_cache_file(major, dirs);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    print_resolution_line("[LAUNCH] 写入 Java 缓存目录失败: " + util::io_error_text(ec));
    return;
  }
  // A cache hit remembers the path it read: the file already holds it, and a flushed rewrite on
  // every launch would cost more than the rest of the resolution.
  const std::string text = display(path);
  if (util::regular_file_holds(file, text)) return;
  // Whole or not at all: a later launch never reads half a path.
  if (auto written = util::write_file_atomic(file, text); !written)
    print_resolution_line("[LAUNCH] 写入 Java 路径缓存失败: " +
                          util::io_error_text(written.error()));
}

void find_java_executables(const fs::path &folder, std::vector<fs::path> &out,
                           const platform::TargetPlatform &target) {
  // A new set for each call: folders are visited once per call, and two calls with the same `out`
  // can append the same files twice. push_java_candidate removes such repeats.
  std::set<fs::path> visited;
  collect_java_executables(folder, out, visited, target);
}

bool same_java_path(const fs::path &a, const fs::path &b) {
  return comparable_components(a) == comparable_components(b);
}

void push_java_candidate(std::vector<fs::path> &list, const fs::path &path) {
  // Callers may push mere guesses, such as bin/java below any folder; those that do not exist end
  // here.
  if (!path_exists(path)) return;
  // An equal path keeps its earlier place, so the order of the pushes is the order of preference.
  for (const auto &known : list)
    if (same_java_path(known, path)) return;
  list.push_back(path);
}

void clear_java_path_table() {
  // The cache files stay, so the next resolution can still be answered from disk.
  auto &table = java_path_table();
  std::lock_guard lock(table.mutex);
  table.paths.clear();
}

std::expected<fs::path, std::string>
resolve_java_cli_path(std::uint8_t major, const config::LauncherDirs &dirs, std::stop_token stop) {
  return resolve_java_cli_path(major, dirs, default_java_search_sources(), std::move(stop));
}

std::expected<fs::path, std::string> resolve_java_cli_path(std::uint8_t major,
                                                           const config::LauncherDirs &dirs,
                                                           const JavaSearchSources &sources,
                                                           std::stop_token stop) {
  const std::string n = std::to_string(major);
  const platform::TargetPlatform &target = sources.target ? *sources.target : platform::host_target();
  const std::string java_name(target.java_name), javaw_name(target.javaw_name);

  {
    auto &table = java_path_table();
    std::lock_guard lock(table.mutex);
    // A settled path whose file has since gone is passed over, and the search below replaces it.
    if (auto it = table.paths.find(major); it != table.paths.end() && path_exists(it->second)) {
      print_resolution_line("[LAUNCH] reuse resolved Java " + n + ": " + display(it->second));
      return it->second;
    }
  }

  const fs::path cache_file = java_path_cache_file(major, dirs);
  if (auto text = util::read_file(cache_file)) {
    fs::path cached(std::string(util::trim(platform::decode_utf8_lossy(*text))));
    // Only an absolute path that exists is taken: anything else is stale (or was not ours).
    if (cached.is_absolute() && path_exists(cached)) {
      print_resolution_line("[LAUNCH] reuse disk cached Java " + n + ": " + display(cached));
      // Puts the path into the table, so that later calls in this process do not read the file.
      remember_java_path(major, cached, dirs);
      return cached;
    }
    // Neither a stale path nor an unusable text is kept for the next launch; a successful search
    // writes the file anew.
    std::error_code ignored;
    fs::remove(cache_file, ignored);
  }

  std::vector<fs::path> candidates;
  std::error_code ec;
  // Made absolute because run_version_probe refuses relative paths. An error is kept in `ec` until
  // the download needs this folder, since the other sources may still give a Java; the code
  // between must not reuse `ec`.
  const fs::path runtimes = fs::absolute(java_runtimes_folder(dirs), ec);
  if (!ec) {
    std::vector<fs::path> installed;
    find_java_executables(runtimes, installed, target);
    for (const auto &p : installed)
      push_java_candidate(candidates, p);
  }

  if (sources.configured_path) {
    if (auto configured = sources.configured_path()) {
      fs::path path(std::string(util::trim(platform::decode_utf8_lossy(*configured))));
      if (path.is_absolute()) {
        std::string name = platform::path_to_utf8(path.filename());
        // For a configured javaw the java beside it is tried first, and the configured file itself
        // comes next.
        if (platform::is_valid_utf8(name) && util::equals_ignore_ascii_case(name, javaw_name))
          push_java_candidate(candidates, path.parent_path() / java_name);
        push_java_candidate(candidates, path);
      }
    }
  }

  const auto pf = absolute_folder(sources.program_files);
  const auto pf86 = absolute_folder(sources.program_files_x86);
  // Pointers to the two folders, so that an unset one can be skipped below. The order of the rows
  // is the order of the search.
  const std::pair<const std::optional<fs::path> *, const char *> vendor_folders[] = {
      {&pf, "Java"},      {&pf86, "Java"},   {&pf, "Eclipse Adoptium"},
      {&pf, "Microsoft"}, {&pf, "BellSoft"},
  };
  std::vector<fs::path> install_roots;
  for (const auto &[base, name] : vendor_folders)
    if (*base) install_roots.push_back(**base / name);
  for (const auto &folder : sources.jvm_folders)
    if (folder.is_absolute()) install_roots.push_back(folder);
  for (const auto &root : install_roots) {
    auto entries = platform::list_directory(root);
    if (!entries) continue;
    // Entries are not checked for being folders or runtimes: push_java_candidate drops those
    // without bin/java.
    for (const auto &entry : *entries)
      push_java_candidate(candidates, entry.path / "bin" / java_name);
  }

  for (const auto &p : platform::find_programs(java_name, sources.path_list))
    push_java_candidate(candidates, p);

  // Several candidates are often one program (/bin/java and /usr/bin/java, a JDK folder and its
  // versioned link): each program is asked once, its answer serves every path that reaches it.
  // A runtime's release file answers without starting it; only a java without one is run.
  using Probed = std::expected<std::uint8_t, JavaProbeFailure>;
  // Lives for this call only, keyed by the resolved program. Failures are kept as well, so a java
  // that hangs costs the time limit once, however many links lead to it.
  std::map<fs::path, Probed> probed_programs;
  for (const auto &candidate : candidates) {
    if (stop.stop_requested()) return std::unexpected(cancelled_text());
    std::error_code canonical_error;
    fs::path program = fs::canonical(candidate, canonical_error);
    if (canonical_error) program = candidate;
    auto known = probed_programs.find(program);
    const Probed probed = known != probed_programs.end()
                              ? known->second
                              : java_major_version(candidate, sources.probe_time_limit, stop);
    // Asked again after the probe: a result that came while stopping must be neither skipped as a
    // bad candidate nor remembered as the answer.
    if (stop.stop_requested()) return std::unexpected(cancelled_text());
    probed_programs.emplace(program, probed);
    if (!probed) {
      // Only a timeout is reported, as it explains a long wait; the other failures are passed over
      // silently.
      if (probed.error().kind == JavaProbeFailure::Kind::timed_out)
        print_resolution_line("[LAUNCH] 跳过无响应 Java (" +
                              std::to_string(sources.probe_time_limit.count()) +
                              " 毫秒内未结束): " + display(candidate));
      continue;
    }
    const std::string m = std::to_string(*probed);
    // The first candidate that is new enough wins, not the closest: with 8, 21 and 17 in the list
    // and 17 wanted, 8 is skipped and 21 is taken.
    if (*probed >= major) {
      print_resolution_line("[LAUNCH] 使用兼容 Java " + m + ": " + display(candidate));
      // The path is remembered as found, not as resolved, so a link stays a link in the table and
      // in the cache file.
      remember_java_path(major, candidate, dirs);
      return candidate;
    }
    print_resolution_line("[LAUNCH] 跳过不兼容 Java " + m + " (需要 " + n +
                          "): " + display(candidate));
  }

  // Needed for an empty candidate list, where the loop has not looked at the token.
  if (stop.stop_requested()) return std::unexpected(cancelled_text());
  print_resolution_line("[LAUNCH] 未找到兼容 Java，准备下载 Temurin " + n + " 运行时");
  if (ec) return std::unexpected("创建 Java 运行时目录失败: " + util::io_error_text(ec));
  // The download's staging folder is made with create_directory, which does not create parents, so
  // the runtimes folder has to exist before the call.
  fs::create_directories(runtimes, ec);
  if (ec) return std::unexpected("创建 Java 运行时目录失败: " + util::io_error_text(ec));
  auto downloaded =
      download_java_runtime(target, runtimes, JavaDistribution::Temurin, major, nullptr, stop);
  if (!downloaded) {
    // A stop during the download arrives as a download error. The token is asked so that the
    // caller gets the same cancelled text as from the other exits.
    if (stop.stop_requested()) return std::unexpected(cancelled_text());
    return std::unexpected("自动准备 Java " + n + " 失败: " + downloaded.error().message());
  }
  // No probe is needed here: the download has compared the version with `major` wherever it could
  // be told.
  remember_java_path(major, *downloaded, dirs);
  return std::move(*downloaded);
}

} // namespace corvane::install

// The shared library roots of PCL2 and Prism and the lookup of a library file across them.
#include "launch/command_line/library_roots.h"

#include <memory>
#include <mutex>
#include <system_error>

#include "config/config_loader.h"
#include "config/instance_dirs.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Looks a library up in the game folder first and then in the shared roots in list order; the
// first regular file wins. The overloads without a roots argument fetch the process-wide list and
// hand it to the overloads that take one, so both forms search alike. That list lives in one
// mutex-guarded cell, filled on first use or by an explicit store. Callers get a copy of it, so no
// search holds the lock.
struct RootsCell {
  std::mutex lock;
  // Nothing here means not computed yet; an empty vector is a finished answer and is not computed
  // again.
  std::optional<std::vector<fs::path>> roots;
};

RootsCell &roots_cell() {
  // Built on the first call, which the language makes thread-safe, so the cell has no start-up
  // order to respect.
  static RootsCell cell;
  return cell;
}

bool is_file_at(const fs::path &path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreachable path count as no file instead of
  // throwing.
  return fs::is_regular_file(path, ec);
}

// A library path is joined only when it stays below its folder; anything else names the folder
// itself, which no file lookup or download can take for a file.
fs::path join_library(const fs::path &root, const std::string &relative_path) {
  auto joined = util::confined_join(root, relative_path);
  return joined ? *joined : root;
}

std::optional<fs::path> find_library(const fs::path &game_dir, const std::string &relative_path,
                                     std::span<const fs::path> roots) {
  auto candidate = util::confined_join(game_dir / "libraries", relative_path);
  // A path that would leave the folder ends the search before the shared roots are tried, so it
  // counts as not present.
  if (!candidate) return std::nullopt;
  if (is_file_at(*candidate)) return std::move(*candidate);
  for (const auto &root : roots) {
    auto shared = join_library(root, relative_path);
    if (is_file_at(shared)) return shared;
  }
  return std::nullopt;
}

} // namespace

std::vector<fs::path> library_roots_of(const config::AppConfig &config) {
  // Push order is search priority: a file held by both launchers is taken from PCL2's folder.
  std::vector<fs::path> roots;
  auto pcl2 = config::pcl2_root_dir(config) / ".minecraft" / "libraries";
  if (config::is_folder(pcl2)) roots.push_back(pcl2);
  if (auto prism = config::prism_root_dir(config.launcher.prism_root_dir)) {
    auto libraries = *prism / "libraries";
    if (config::is_folder(libraries)) roots.push_back(libraries);
  }
  return roots;
}

std::vector<fs::path> shared_library_roots() {
  auto &cell = roots_cell();
  {
    std::lock_guard guard(cell.lock);
    if (cell.roots) return *cell.roots;
  }
  // Computed outside the lock: loading the configuration reads and writes files.
  std::vector<fs::path> roots;
  // A failed load leaves the list empty, and that empty list is kept as well, so later calls do
  // not load again.
  if (auto config = config::kept_or_load_config()) roots = library_roots_of(*config);
  std::lock_guard guard(cell.lock);
  // Threads that both found the cell empty each compute a list; the last one to get here sets it.
  cell.roots = roots;
  return roots;
}

void store_shared_library_roots(std::vector<fs::path> roots) {
  auto &cell = roots_cell();
  std::lock_guard guard(cell.lock);
  cell.roots = std::move(roots);
}

fs::path resolve_library_file(const fs::path &game_dir, const std::string &relative_path,
                              std::span<const fs::path> roots) {
  if (auto found = find_library(game_dir, relative_path, roots)) return *found;
  return join_library(game_dir / "libraries", relative_path);
}

fs::path resolve_library_file(const fs::path &game_dir, const std::string &relative_path) {
  auto roots = shared_library_roots();
  return resolve_library_file(game_dir, relative_path, roots);
}

bool library_file_present(const fs::path &game_dir, const std::string &relative_path,
                          std::span<const fs::path> roots) {
  return find_library(game_dir, relative_path, roots).has_value();
}

bool library_file_present(const fs::path &game_dir, const std::string &relative_path) {
  auto roots = shared_library_roots();
  return library_file_present(game_dir, relative_path, roots);
}

std::optional<std::string> next_resolved_library_path(ResolvedLibraryWalk &walk) {
  while (walk.next < walk.libraries.size()) {
    // The index moves on before the path test, so a library without a path is passed once and a
    // finished walk stays finished.
    const auto &library = walk.libraries[walk.next++];
    if (!library.path) continue;
    return platform::decode_utf8_lossy(
        platform::path_to_utf8(resolve_library_file(walk.game_dir, *library.path)));
  }
  return std::nullopt;
}

} // namespace corvane::launch

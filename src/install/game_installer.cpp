// The game file installer: collection (confined targets, needs-download tests on a few threads)
// and the download phase (six branches joined, first failure stops the rest).
#include "install/game_installer.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "install/hash.h"
#include "install/natives.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "util/parallel.h"
#include "util/paths.h"
#include "util/sha1.h"

namespace corvane::install {

namespace fs = std::filesystem;
using loaders::Version;

namespace {

constexpr const char *kClientName = "Client JAR";

// One file to test and maybe fetch. Its target is kept as text: a version has thousands of
// assets, and every path value built costs an allocation per component.
struct Item {
  std::string url;
  std::string target;
  std::string name; // for the needs-download test
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

DownloadTask task_of(Item item) {
  return {std::move(item.url), platform::path_from_utf8(item.target), std::move(item.sha1),
          item.size};
}

std::expected<fs::path, InstallerError> confined(const fs::path &base, std::string_view what,
                                                 const std::string &name,
                                                 std::string_view relative) {
  auto joined = util::confined_join(base, relative);
  if (!joined)
    return std::unexpected(
        InstallerError::unsafe_path(std::string(what) + " `" + name + "`: " + joined.error()));
  return *joined;
}

// Items of a list of Library, Native or Mods records with both URL and path, below `base`.
template <class Record>
std::expected<std::vector<Item>, InstallerError>
plan_records(const std::vector<Record> &records, const fs::path &base, std::string_view what) {
  std::vector<Item> items;
  for (const auto &record : records) {
    if (!record.url || !record.path) continue;
    auto target = confined(base, what, record.name, *record.path);
    if (!target) return std::unexpected(target.error());
    items.push_back(
        {*record.url, platform::path_to_utf8(*target), record.name, record.sha1, record.size});
  }
  return items;
}

std::expected<std::optional<Item>, InstallerError>
plan_client(const Version &version, const loaders::VersionRequest &request) {
  if (!version.client || !version.client->url) return std::optional<Item>{};
  const std::string file = request.name + ".jar";
  if (!util::is_safe_path_component(file))
    return std::unexpected(
        InstallerError::unsafe_path("client JAR of version `" + request.name + "`"));
  const auto &client = *version.client;
  return std::optional<Item>{Item{*client.url, platform::path_to_utf8(request.game_dir / file),
                                  kClientName, client.sha1, client.size}};
}

// The logging configuration: a plain file name below assets/log_configs.
std::expected<std::optional<Item>, InstallerError> plan_log_config(const Version &version,
                                                                   const fs::path &game_dir) {
  if (!version.logging || version.logging->url.empty()) return std::optional<Item>{};
  const auto &logging = *version.logging;
  if (!util::is_safe_path_component(logging.id))
    return std::unexpected(
        InstallerError::unsafe_path("logging configuration `" + logging.id + "`"));
  const fs::path target = game_dir / "assets" / "log_configs" / logging.id;
  std::optional<std::string> sha1;
  if (!logging.sha1.empty()) sha1 = logging.sha1;
  return std::optional<Item>{
      Item{logging.url, platform::path_to_utf8(target), logging.id, sha1, logging.size}};
}

// The value of a hash's first two hex digits (checked as hex before).
std::size_t folder_index(std::string_view hash) {
  auto digit = [](char c) -> std::size_t { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  return digit(hash[0]) * 16 + digit(hash[1]);
}

// The asset objects to fetch, held compactly: tens of thousands of them, each pointing at its
// record in the version, with its target text made only when it is tested or fetched.
struct AssetPlan {
  std::string objects; // "<game>/assets/objects/"
  std::vector<const loaders::Asset *> assets;

  std::string target_of(const loaders::Asset &asset) const {
    std::string target;
    target.reserve(objects.size() + 3 + asset.hash.size());
    target.append(objects).append(asset.hash, 0, 2).append(1, '/').append(asset.hash);
    return target;
  }
  DownloadTask task_at(std::size_t i) const {
    const loaders::Asset &asset = *assets[i];
    return {*asset.url, platform::path_from_utf8(target_of(asset)), asset.hash, asset.size};
  }
};

// Every object with an address, once per hash (two names of one object are one file), in the
// index's order.
std::expected<AssetPlan, InstallerError> plan_assets(const Version &version,
                                                     const fs::path &game_dir) {
  AssetPlan plan;
  plan.objects = platform::path_to_utf8(game_dir / "assets" / "objects" / "");
  if (!version.assets) return plan;
  plan.assets.reserve(version.assets->objects.size());
  std::unordered_set<std::string_view> hashes;
  hashes.reserve(version.assets->objects.size());
  for (const auto &[name, asset] : version.assets->objects) {
    if (!asset.url) continue;
    if (!util::is_sha1_hex(asset.hash))
      return std::unexpected(InstallerError::unsafe_path("asset `" + name + "`: hash `" +
                                                         asset.hash + "` is not 40 hex digits"));
    if (hashes.insert(asset.hash).second) plan.assets.push_back(&asset);
  }
  return plan;
}

// Keeps the objects whose file is missing or damaged (the needs-download test, on a few
// threads). A missing two-digit folder means a missing object: a first install looks up
// 256 folders instead of every file.
std::expected<void, InstallerError> test_assets(AssetPlan &plan, std::stop_token stop) {
  std::vector<char> folder_exists(256, 1);
  {
    std::unordered_set<std::string_view> seen;
    for (const auto *asset : plan.assets) {
      std::string_view prefix(asset->hash.data(), 2);
      if (!seen.insert(prefix).second) continue;
      auto info = platform::file_info(platform::path_from_utf8(plan.objects + std::string(prefix)));
      folder_exists[folder_index(prefix)] =
          info || info.error() != std::errc::no_such_file_or_directory;
    }
  }
  std::vector<char> needed(plan.assets.size(), 0);
  util::for_each_index(plan.assets.size(), [&](std::size_t i) {
    if (stop.stop_requested()) return;
    const loaders::Asset &asset = *plan.assets[i];
    const auto &hash = asset.hash;
    needed[i] =
        !folder_exists[folder_index(hash)] ||
                verify_downloaded_file(platform::path_from_utf8(plan.target_of(asset)), hash, hash)
            ? 1
            : 0;
  });
  if (stop.stop_requested()) return std::unexpected(InstallerError::cancelled());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plan.assets.size(); ++i)
    if (needed[i]) plan.assets[kept++] = plan.assets[i];
  plan.assets.resize(kept);
  plan.assets.shrink_to_fit();
  return {};
}

// The folder part of a target's text.
std::string_view parent_of(const std::string &target) {
  auto slash = target.find_last_of('/');
  return slash == std::string::npos ? std::string_view()
                                    : std::string_view(target).substr(0, slash);
}

// Runs the needs-download test of every item of every list on a few threads and keeps, per list
// and in list order, the items that must be fetched. A file whose folder is missing is missing
// too: on a first install that spares a look-up per asset.
std::expected<std::vector<std::vector<Item>>, InstallerError>
test_items(std::vector<std::vector<Item>> lists, std::stop_token stop) {
  // Item k of the flat order is item k - start[l] of list l.
  std::vector<std::size_t> start;
  std::size_t count = 0;
  for (const auto &items : lists) {
    start.push_back(count);
    count += items.size();
  }
  auto item_at = [&](std::size_t k) -> Item & {
    std::size_t l = std::upper_bound(start.begin(), start.end(), k) - start.begin() - 1;
    return lists[l][k - start[l]];
  };
  std::unordered_map<std::string_view, bool> folder_exists;
  for (const auto &items : lists)
    for (const auto &item : items)
      folder_exists.try_emplace(parent_of(item.target), true);
  for (auto &[folder, exists] : folder_exists) {
    if (folder.empty()) continue; // stays true
    auto info = platform::file_info(platform::path_from_utf8(folder));
    exists = info || info.error() != std::errc::no_such_file_or_directory;
  }
  std::vector<char> needed(count, 0);
  util::for_each_index(count, [&](std::size_t k) {
    if (stop.stop_requested()) return;
    const Item &item = item_at(k);
    needed[k] =
        !folder_exists.at(parent_of(item.target)) ||
                verify_downloaded_file(platform::path_from_utf8(item.target), item.name, item.sha1)
            ? 1
            : 0;
  });
  if (stop.stop_requested()) return std::unexpected(InstallerError::cancelled());
  for (std::size_t l = 0; l < lists.size(); ++l) {
    auto &items = lists[l];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!needed[start[l] + i]) continue;
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
    items.resize(kept);
  }
  return lists;
}

// The tasks of every list, built on a few threads (a path value per task).
std::vector<std::vector<DownloadTask>> tasks_of_lists(std::vector<std::vector<Item>> lists) {
  std::vector<std::pair<std::size_t, std::size_t>> order;
  std::vector<std::vector<DownloadTask>> out(lists.size());
  for (std::size_t l = 0; l < lists.size(); ++l) {
    out[l].resize(lists[l].size());
    for (std::size_t i = 0; i < lists[l].size(); ++i)
      order.emplace_back(l, i);
  }
  util::for_each_index(order.size(), [&](std::size_t k) {
    auto [l, i] = order[k];
    out[l][i] = task_of(std::move(lists[l][i]));
  });
  return out;
}

std::vector<DownloadTask> tasks_of(std::vector<Item> items) {
  std::vector<std::vector<Item>> one;
  one.push_back(std::move(items));
  return std::move(tasks_of_lists(std::move(one))[0]);
}

// The size of the first record of each URL: one pass, so that the total of many missing files
// costs no more than the files themselves.
using SizesByUrl = std::unordered_map<std::string_view, std::uint64_t>;

template <class Record> SizesByUrl sizes_by_url(const std::vector<Record> &records) {
  SizesByUrl sizes;
  sizes.reserve(records.size());
  for (const auto &r : records)
    if (r.url) sizes.try_emplace(*r.url, r.size.value_or(0));
  return sizes;
}

std::uint64_t sum_by_url(const std::vector<Item> &items, const SizesByUrl &sizes) {
  std::uint64_t total = 0;
  for (const auto &item : items)
    if (auto it = sizes.find(item.url); it != sizes.end()) total += it->second;
  return total;
}

void send(const DownloadContext &context, InstallEvent event) {
  if (context.events != nullptr && *context.events)
    (*context.events)(PellixEvent{std::move(event)});
}

// The lists of one installation, in the collection's order.
enum List : std::size_t { Libraries, Client, Assets, Mods, Natives, LogConfig, ListCount };

struct Plan {
  std::vector<std::vector<Item>> lists = std::vector<std::vector<Item>>(ListCount);
  AssetPlan assets; // its list above stays empty
  std::vector<fs::path> native_archives;
};

std::expected<Plan, InstallerError> plan_all(const loaders::VersionRequest &request,
                                             const Version &version, InstallScope scope) {
  const fs::path &g = request.game_dir;
  Plan plan;
  auto libraries = plan_records(version.libraries, g / "libraries", "library");
  if (!libraries) return std::unexpected(libraries.error());
  plan.lists[Libraries] = std::move(*libraries);
  auto client = plan_client(version, request);
  if (!client) return std::unexpected(client.error());
  if (*client) plan.lists[Client].push_back(std::move(**client));
  // Without the objects, which an installation of their own plans and checks.
  if (scope == InstallScope::everything) {
    auto assets = plan_assets(version, g);
    if (!assets) return std::unexpected(assets.error());
    plan.assets = std::move(*assets);
  }
  auto log_config = plan_log_config(version, g);
  if (!log_config) return std::unexpected(log_config.error());
  if (*log_config) plan.lists[LogConfig].push_back(std::move(**log_config));
  if (version.mods && !version.mods->empty()) {
    auto mods = plan_records(*version.mods, g / "mods", "mod");
    if (!mods) return std::unexpected(mods.error());
    plan.lists[Mods] = std::move(*mods);
  }
  if (version.natives && !version.natives->empty()) {
    auto natives = plan_records(*version.natives, g / "libraries", "native");
    if (!natives) return std::unexpected(natives.error());
    for (const auto &item : *natives)
      plan.native_archives.push_back(item.target);
    plan.lists[Natives] = std::move(*natives);
  }
  return plan;
}

// Two items for one file would be two writers racing for it: each destination is fetched once.
// A native archive stays in the natives list, which finishes its downloads before unpacking.
// Every target is the game folder joined with checked components, so equal files have equal texts.
void one_writer_per_destination(std::vector<std::vector<Item>> &lists) {
  std::size_t count = 0;
  for (const auto &items : lists)
    count += items.size();
  std::unordered_set<std::string> taken;
  taken.reserve(count);
  const List priority[] = {Natives, Libraries, Client, Assets, Mods, LogConfig};
  for (List l : priority) {
    auto &items = lists[l];
    std::erase_if(items, [&](const Item &item) { return !taken.insert(item.target).second; });
  }
}

} // namespace

std::expected<std::vector<DownloadTask>, InstallerError>
collect_library_downloads(const Version &version, const fs::path &game_dir) {
  auto items = plan_records(version.libraries, game_dir / "libraries", "library");
  if (!items) return std::unexpected(items.error());
  auto needed = test_items({std::move(*items)}, {});
  if (!needed) return std::unexpected(needed.error());
  return tasks_of(std::move((*needed)[0]));
}

std::expected<std::optional<DownloadTask>, InstallerError>
collect_client_download(const Version &version, const loaders::VersionRequest &request) {
  auto item = plan_client(version, request);
  if (!item) return std::unexpected(item.error());
  if (!*item || !verify_downloaded_file(platform::path_from_utf8((*item)->target), kClientName,
                                        (*item)->sha1))
    return std::optional<DownloadTask>{};
  return std::optional<DownloadTask>{task_of(**item)};
}

std::expected<std::vector<DownloadTask>, InstallerError>
collect_asset_downloads(const Version &version, const fs::path &game_dir) {
  auto plan = plan_assets(version, game_dir);
  if (!plan) return std::unexpected(plan.error());
  if (auto tested = test_assets(*plan, {}); !tested) return std::unexpected(tested.error());
  std::vector<DownloadTask> tasks;
  tasks.reserve(plan->assets.size());
  for (std::size_t i = 0; i < plan->assets.size(); ++i)
    tasks.push_back(plan->task_at(i));
  return tasks;
}

std::expected<std::vector<DownloadTask>, InstallerError>
collect_mod_downloads(const Version &version, const fs::path &game_dir) {
  if (!version.mods || version.mods->empty()) return std::vector<DownloadTask>{};
  std::error_code ec;
  fs::create_directories(game_dir / "mods", ec); // a failure shows in the downloads
  auto items = plan_records(*version.mods, game_dir / "mods", "mod");
  if (!items) return std::unexpected(items.error());
  auto needed = test_items({std::move(*items)}, {});
  if (!needed) return std::unexpected(needed.error());
  return tasks_of(std::move((*needed)[0]));
}

std::expected<NativeDownloads, InstallerError> collect_native_downloads(const Version &version,
                                                                        const fs::path &game_dir) {
  NativeDownloads out;
  if (!version.natives || version.natives->empty()) return out;
  auto items = plan_records(*version.natives, game_dir / "libraries", "native");
  if (!items) return std::unexpected(items.error());
  for (const auto &item : *items)
    out.archives.push_back(item.target);
  auto needed = test_items({std::move(*items)}, {});
  if (!needed) return std::unexpected(needed.error());
  out.downloads = tasks_of(std::move((*needed)[0]));
  return out;
}

namespace {

// The plan's objects as one download source, with their total size.
DownloadTaskSource asset_task_source(const AssetPlan &assets) {
  std::uint64_t bytes = 0;
  for (const auto *asset : assets.assets)
    bytes += asset->size;
  return {assets.assets.size(), bytes, [&assets](std::size_t i) { return assets.task_at(i); }};
}

} // namespace

DownloadResult run_game_file_installation(const loaders::VersionRequest &request,
                                          const Version &version, const DownloadContext &context,
                                          InstallScope scope) {
  const fs::path &g = request.game_dir;
  std::error_code ec;
  for (const fs::path &folder : {g / "libraries", g / "natives", g / "assets" / "objects"})
    fs::create_directories(folder, ec); // a failure shows in the file operations later
  if (version.logging) fs::create_directories(g / "assets" / "log_configs", ec);

  auto plan = plan_all(request, version, scope);
  if (!plan) return std::unexpected(plan.error());
  if (version.mods && !version.mods->empty()) fs::create_directories(g / "mods", ec);
  auto needed = test_items(std::move(plan->lists), context.stop);
  if (!needed) return std::unexpected(needed.error());
  auto &lists = *needed;
  one_writer_per_destination(lists);
  if (auto tested = test_assets(plan->assets, context.stop); !tested)
    return std::unexpected(tested.error());
  const AssetPlan &assets = plan->assets;

  std::size_t count = assets.assets.size();
  for (const auto &list : lists)
    count += list.size();
  if (count == 0) {
    send(context, InstallUpToDate{request.name});
    if (plan->native_archives.empty()) return {};
    return extract_all_natives({}, plan->native_archives, request, context);
  }

  std::uint64_t total_bytes = 0;
  if (!lists[Libraries].empty())
    total_bytes += sum_by_url(lists[Libraries], sizes_by_url(version.libraries));
  if (!lists[Client].empty()) total_bytes += version.client->size.value_or(0);
  if (!lists[LogConfig].empty()) total_bytes += version.logging->size;
  const DownloadTaskSource asset_tasks = asset_task_source(assets);
  total_bytes += asset_tasks.known_bytes;
  if (!lists[Mods].empty()) total_bytes += sum_by_url(lists[Mods], sizes_by_url(*version.mods));
  if (!lists[Natives].empty())
    total_bytes += sum_by_url(lists[Natives], sizes_by_url(*version.natives));
  send(context, InstallStarted{request.name, total_bytes});
  auto tasks = tasks_of_lists(std::move(lists));

  // The download phase: six branches; the first failure stops the others.
  std::stop_source stop;
  std::stop_callback forward(context.stop, [&] { stop.request_stop(); });
  DownloadContext branch_context = context;
  branch_context.stop = stop.get_token();
  std::mutex mutex;
  std::optional<InstallerError> first_failure;
  auto settle = [&](DownloadResult r) {
    if (r) return;
    std::lock_guard lock(mutex);
    if (!first_failure && r.error().kind != InstallerError::Kind::Cancelled)
      first_failure = std::move(r.error());
    stop.request_stop();
  };
  std::vector<std::function<DownloadResult()>> branches;
  if (!tasks[Libraries].empty())
    branches.push_back(
        [&] { return download_files_parallel(std::move(tasks[Libraries]), branch_context); });
  branches.push_back([&] {
    return extract_all_natives(std::move(tasks[Natives]), plan->native_archives, request,
                               branch_context);
  });
  if (!tasks[Mods].empty())
    branches.push_back(
        [&] { return download_files_parallel(std::move(tasks[Mods]), branch_context); });
  if (!tasks[Client].empty())
    branches.push_back([&] {
      return download_file_with_retry(std::move(tasks[Client][0]), nullptr, branch_context);
    });
  if (!tasks[LogConfig].empty())
    branches.push_back([&] {
      return download_file_with_retry(std::move(tasks[LogConfig][0]), nullptr, branch_context);
    });
  if (asset_tasks.count != 0)
    branches.push_back([&] {
      return run_downloads_parallel(asset_tasks, DownloadMode::whole_body, branch_context);
    });
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < branches.size(); ++i)
      threads.emplace_back([&, i] { settle(branches[i]()); });
    settle(branches[0]());
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  if (context.stop.stop_requested()) return std::unexpected(InstallerError::cancelled());
  send(context, InstallCompleted{request.name, total_bytes});
  return {};
}

DownloadResult run_asset_object_installation(const loaders::VersionRequest &request,
                                             const Version &version,
                                             const DownloadContext &context) {
  std::error_code ec;
  fs::create_directories(request.game_dir / "assets" / "objects", ec); // a failure shows later
  auto plan = plan_assets(version, request.game_dir);
  if (!plan) return std::unexpected(plan.error());
  if (auto tested = test_assets(*plan, context.stop); !tested)
    return std::unexpected(tested.error());
  const DownloadTaskSource tasks = asset_task_source(*plan);
  if (tasks.count == 0) return {};
  return run_downloads_parallel(tasks, DownloadMode::whole_body, context);
}

namespace {

std::expected<void, std::string> as_launch_result(DownloadResult r) {
  if (!r) return std::unexpected("安装启动依赖失败: " + r.error().message());
  return {};
}

} // namespace

std::expected<void, std::string> install_game_files(const loaders::VersionRequest &request,
                                                    const Version &version,
                                                    const DownloadContext &context,
                                                    InstallScope scope) {
  return as_launch_result(run_game_file_installation(request, version, context, scope));
}

std::expected<void, std::string> install_asset_objects(const loaders::VersionRequest &request,
                                                       const Version &version,
                                                       const DownloadContext &context) {
  return as_launch_result(run_asset_object_installation(request, version, context));
}

} // namespace corvane::install

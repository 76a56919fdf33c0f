// load_config and its steps. Every line it reports goes to standard error.
#include "config/config_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "config/defaults.h"
#include "config/ini_text.h"
#include "config/instance_dirs.h"
#include "config/instance_import.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/value_text.h"

namespace corvane::config {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

void report(const std::string &line) { util::print_err(line); }

// A path in messages: quoted, and readable whatever bytes it holds.
std::string shown_path(const fs::path &path) {
  return json::debug_quoted(platform::decode_utf8_lossy(platform::path_to_utf8(path)));
}

// config.json holds access tokens: a new one is private to its owner.
constexpr unsigned kConfigFileMode = 0600;

// The other front ends save config.json by truncating it and writing it in place, so a read can
// meet a half-written file. A text that does not parse is trusted only once the file holds still:
// it is read again after each pause, and only a text that stays the same (with the same size and
// modification time) over all of them is broken.
constexpr int kStableReads = 3;
constexpr auto kStablePause = 100ms;
constexpr int kMaxReads = 20;

struct FileStamp {
  long long size = -1;
  std::chrono::sys_time<std::chrono::nanoseconds> modified{};
  bool operator==(const FileStamp &o) const = default;
};

FileStamp stamp_of(const fs::path &path) {
  auto info = platform::file_info(path);
  if (!info) return {};
  return {static_cast<long long>(info->size), info->modified};
}

template <class Range> std::string quoted_list(const Range &names, char open, char close) {
  std::string out(1, open);
  bool first = true;
  for (const auto &n : names) {
    if (!first) out += ", ";
    first = false;
    out += json::debug_quoted(n);
  }
  out += close;
  return out;
}

// At most `limit` bytes, cut back to a character boundary.
std::string_view preview(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::set<std::string> read_and_announce_favourites(const AppConfig &config) {
  auto path = pcl2_root_dir(config) / ".minecraft" / "PCL.ini";
  std::set<std::string> favourites;
  // Only a regular file, and only up to read_file's limit: anything else is an empty set.
  if (auto text = util::read_file(path); text && platform::is_valid_utf8(*text))
    favourites = pcl_favourite_names(*text);
  if (!favourites.empty())
    report("[CONFIG] PCL 收藏实例 (" + std::to_string(favourites.size()) +
           " 个): " + quoted_list(favourites, '{', '}') + " (from " +
           platform::decode_utf8_lossy(platform::path_to_utf8(path)) + ")");
  return favourites;
}

void add_missing_modpacks(AppConfig &config) {
  std::unordered_set<std::string> ids;
  for (const auto &m : config.modpacks)
    ids.insert(m.id);
  for (const auto &instance : config.instances) {
    std::string id(util::trim(instance.modpack_id));
    if (id.empty() || !ids.insert(id).second) continue;
    Modpack modpack;
    modpack.id = id;
    modpack.name = util::is_blank(instance.name) ? instance.instance_name : instance.name;
    config.modpacks.push_back(std::move(modpack));
  }
}

void order_favourites_first(AppConfig &config) {
  auto favourites = read_and_announce_favourites(config);
  if (favourites.empty()) {
    report("[CONFIG] PCL 收藏列表为空，跳过排序");
    return;
  }
  auto matched =
      std::count_if(config.instances.begin(), config.instances.end(),
                    [&](const Instance &i) { return favourites.contains(i.instance_name); });
  report("[CONFIG] PCL 收藏排序: " + std::to_string(favourites.size()) + " 个收藏名匹配到 " +
         std::to_string(matched) + " 个当前实例（共 " + std::to_string(config.instances.size()) +
         " 个实例）");
  sort_instances_favourites_first(config.instances, favourites);
  if (matched == 0) return;
  std::vector<std::string> first;
  for (std::size_t i = 0; i < config.instances.size() && i < 5; ++i)
    first.push_back(config.instances[i].instance_name);
  report("[CONFIG] 排序后前 5 个实例: " + quoted_list(first, '[', ']'));
}

void repair_selected_modpack(AppConfig &config) {
  if (config.modpacks.empty()) return;
  auto wanted = util::trim(config.selected_modpack_id);
  bool known = !wanted.empty() && std::any_of(config.modpacks.begin(), config.modpacks.end(),
                                              [&](const Modpack &m) { return m.id == wanted; });
  if (!known) config.selected_modpack_id = config.modpacks.front().id;
}

void repair_selected_instance(AppConfig &config) {
  const auto &instances = config.instances;
  std::optional<std::uint32_t> chosen;
  {
    ModpackFolderLookup lookup(platform::path_from_utf8(config.paths.modpacks_dir), config);
    auto present = [&](const Instance &i) { return instance_is_present(lookup, config, i); };
    auto choose = [&]() -> std::optional<std::uint32_t> {
      if (config.selected_instance_id) {
        auto it = std::find_if(instances.begin(), instances.end(), [&](const Instance &i) {
          return i.id == *config.selected_instance_id;
        });
        if (it != instances.end() && present(*it)) return it->id;
      }
      auto favourites = read_and_announce_favourites(config);
      for (const auto &i : instances)
        if (favourites.contains(i.instance_name) && present(i)) return i.id;
      for (const auto &i : instances)
        if (present(i)) return i.id;
      if (!instances.empty()) return instances.front().id;
      return std::nullopt;
    };
    chosen = choose();
  }
  config.selected_instance_id = chosen;
}

// config.json as load_config read it: its stamp taken before the read, its text and what that
// text parses to (before any repair).
struct FileAsRead {
  fs::path path;
  FileStamp stamp;
  std::string text;
  AppConfig parsed;
  // Whether the file still holds that text: a stamp could not be taken, or changed, says no.
  bool still_holds(const fs::path &file) const {
    return file == path && stamp.size >= 0 && stamp_of(file) == stamp;
  }
};

void remember_file_as_read(std::optional<FileAsRead> &as_read);

// A write of config.json that load_config decided on.
struct ConfigWrite {
  fs::path file;
  std::string text;
  util::AtomicWriteOptions options;
};

// Reports the save and decides it: nothing to write when the file already holds the text.
// `as_read` is dropped unless the file is left holding its text.
std::expected<std::optional<ConfigWrite>, std::string>
plan_save(const AppConfig &config, std::optional<FileAsRead> &as_read) {
  AppConfig copy = config;
  replace_with_default_paths(copy.paths);
  if (auto made = ensure_launcher_dirs(copy.paths); !made) return std::unexpected(made.error());
  const fs::path config_file = platform::path_from_utf8(copy.paths.config_file);
  report("尝试保存配置文件: " + shown_path(config_file));
  // The file stores text: the folders in it as readable text (they are never used from it).
  AppConfig stored = copy;
  stored.paths = display_launcher_paths(copy.paths);
  std::string text = app_config_to_pretty_json(stored);
  report("配置内容长度: " + std::to_string(text.size()) + " 字符");
  report("配置内容预览: " + std::string(preview(text, 200)));
  // Through a temporary file and a rename: a half-written file would reset everything next time.
  // A linked config.json stays a link: the file it names is replaced.
  util::AtomicWriteOptions options;
  options.new_file_mode = kConfigFileMode;
  // Every command and every launch step that loads the configuration saves it again; when the
  // file already holds these bytes, rewriting (and syncing) it would change nothing but its date.
  // The text just read needs no second read to compare with.
  const bool as_read_holds = as_read && as_read->text == text && as_read->still_holds(config_file);
  if (!as_read_holds) as_read.reset();
  if (as_read_holds || util::regular_file_holds(config_file, text)) {
    report("配置文件保存成功");
    return std::nullopt;
  }
  return ConfigWrite{config_file, std::move(text), options};
}

std::expected<void, std::string> write_config(const ConfigWrite &write) {
  if (auto written = util::write_file_atomic(write.file, write.text, write.options); !written)
    return std::unexpected("写入配置文件失败: " + util::io_error_text(written.error()));
  report("配置文件保存成功");
  return {};
}

// Starts `write` on a thread of its own; `done` reports its end. False when no thread is to be had.
bool write_alongside(const ConfigWrite &write,
                     std::function<void(std::expected<void, std::string>)> done);

} // namespace

std::expected<void, std::string> ensure_launcher_dirs(const LauncherPaths &paths) {
  for (const auto &dir : {paths.root_dir, paths.modpacks_dir, paths.user_data_dir}) {
    std::error_code ec;
    fs::create_directories(platform::path_from_utf8(dir), ec);
    if (ec && !is_folder(platform::path_from_utf8(dir)))
      return std::unexpected("Failed to create launcher directory " +
                             platform::decode_utf8_lossy(dir) + ": " + util::io_error_text(ec));
  }
  auto parent = platform::path_from_utf8(paths.config_file).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec && !is_folder(parent))
      return std::unexpected("Failed to create config directory " +
                             platform::decode_utf8_lossy(platform::path_to_utf8(parent)) + ": " +
                             util::io_error_text(ec));
  }
  return {};
}

std::set<std::string> read_pcl_favourites(const AppConfig &config) {
  return read_and_announce_favourites(config);
}

void sort_instances_favourites_first(std::vector<Instance> &instances,
                                     const std::set<std::string> &favourites) {
  std::stable_partition(instances.begin(), instances.end(),
                        [&](const Instance &i) { return favourites.contains(i.instance_name); });
}

std::expected<AppConfig, std::string> load_config(ConfigSave save) {
  // One writer at a time, and this read sees what an earlier save wrote.
  finish_config_save();
  auto path = config_file_path();
  if (!path) return std::unexpected(path.error());
  report("尝试加载配置文件: " + shown_path(*path));
  // Temporary files of saves that were cut short (a kill during a write) hold whole configurations.
  util::sweep_stale_temporary_files(path->parent_path());

  AppConfig config;
  // Set when a broken file could not be copied aside: then it is not overwritten either, since
  // the defaults would replace every account and instance it holds for good.
  std::optional<std::string> backup_failure;
  std::optional<FileAsRead> as_read;
  // Only a file that is surely absent is replaced by the defaults; any other trouble in asking
  // goes on to the read, which reports it.
  std::error_code ec;
  if (!fs::exists(*path, ec) && !ec) {
    report("配置文件不存在，创建默认配置");
    config = default_app_config();
  } else {
    report("配置文件存在，读取内容...");
    // Taken before the read: a change after it then shows as a different stamp.
    auto read_stamp = stamp_of(*path);
    auto text = util::read_file(*path);
    if (!text) return std::unexpected("读取配置文件失败: " + util::io_error_text(text.error()));
    if (!platform::is_valid_utf8(*text))
      return std::unexpected(std::string("读取配置文件失败: stream did not contain valid UTF-8"));
    auto parsed = read_app_config(*text);
    // A text that does not parse may be a save in progress: read again until it holds still (a
    // file that keeps changing is given up on after kMaxReads).
    for (int stable = 0, reads = 0; !parsed && stable < kStableReads && reads < kMaxReads;
         ++reads) {
      auto stamp = stamp_of(*path);
      std::this_thread::sleep_for(kStablePause);
      auto again = util::read_file(*path);
      if (!again || !platform::is_valid_utf8(*again)) break;
      if (*again == *text && stamp_of(*path) == stamp) {
        ++stable;
        continue;
      }
      stable = 0;
      read_stamp = stamp;
      text = std::move(again);
      parsed = read_app_config(*text);
    }
    report("配置文件内容长度: " + std::to_string(text->size()) + " 字符");
    if (parsed) {
      report("配置文件解析成功");
      as_read = FileAsRead{*path, read_stamp, *text, *parsed};
      config = std::move(*parsed);
    } else {
      report("配置文件解析失败: " + parsed.error().to_string() + "，正在重置...");
      auto backup = *path;
      backup.replace_extension("json.bak");
      // The copy is as private as the file it copies, and replaces whatever has its name (a link
      // there is not followed).
      util::AtomicWriteOptions options;
      options.new_file_mode = kConfigFileMode;
      if (auto original = platform::file_info(*path)) options.mode = original->permissions;
      options.follow_links = false;
      if (auto copied = util::write_file_atomic(backup, *text, options); !copied)
        backup_failure = "备份配置文件失败: " + util::io_error_text(copied.error());
      config = default_app_config();
    }
  }
  replace_with_default_paths(config.paths);
  import_compat_instances(config);
  add_missing_modpacks(config);
  order_favourites_first(config);
  repair_selected_modpack(config);
  repair_selected_instance(config);
  if (backup_failure) as_read.reset();
  auto planned = backup_failure ? std::unexpected(*backup_failure) : plan_save(config, as_read);
  remember_file_as_read(as_read);
  auto finish = [loaded = "加载配置成功，账号数量: " + std::to_string(config.accounts.size()) +
                          "，实例数量: " + std::to_string(config.instances.size()) +
                          "，整合包数量: " + std::to_string(config.modpacks.size())](
                    std::expected<void, std::string> saved) {
    if (!saved) report("保存清理后的配置失败: " + saved.error());
    report(loaded);
  };
  if (planned && *planned && save == ConfigSave::alongside && write_alongside(**planned, finish))
    return config;
  std::expected<void, std::string> saved;
  if (!planned)
    saved = std::unexpected(planned.error());
  else if (*planned)
    saved = write_config(**planned);
  finish(std::move(saved));
  return config;
}

namespace {

struct KeptConfig {
  std::mutex lock;
  std::optional<AppConfig> config;
  // The file as the last load_config read it, for a launch's own reading of the file as written.
  std::optional<FileAsRead> file;
  // A save left running by load_config: the file holds its text once it ends, so until then
  // that text (parsed when first asked for) is the file as written.
  std::optional<ConfigWrite> writing;
  std::optional<AppConfig> writing_parsed;
  std::thread writer;
  ~KeptConfig() {
    if (writer.joinable()) writer.join();
  }
};

KeptConfig &kept_config() {
  static KeptConfig cell;
  return cell;
}

} // namespace

namespace {
void remember_file_as_read(std::optional<FileAsRead> &as_read) {
  auto &cell = kept_config();
  std::lock_guard guard(cell.lock);
  cell.file = std::move(as_read);
}

// Copies `write`: when no thread is to be had, the caller still holds it to write it itself.
bool write_alongside(const ConfigWrite &write,
                     std::function<void(std::expected<void, std::string>)> done) {
  auto &cell = kept_config();
  std::lock_guard guard(cell.lock);
  cell.writing = write;
  cell.writing_parsed.reset();
  try {
    cell.writer = std::thread([&cell, write, done = std::move(done)] {
      auto saved = write_config(write);
      {
        std::lock_guard ended(cell.lock);
        cell.writing.reset();
        cell.writing_parsed.reset();
      }
      done(std::move(saved));
    });
  } catch (const std::system_error &) {
    cell.writing.reset();
    return false;
  }
  return true;
}

} // namespace

std::optional<AppConfig> kept_config_file_as_written(const fs::path &file) {
  auto &cell = kept_config();
  std::lock_guard guard(cell.lock);
  if (!cell.config) return std::nullopt;
  if (cell.writing && cell.writing->file == file) {
    if (!cell.writing_parsed) {
      auto parsed = read_app_config(cell.writing->text);
      if (!parsed) return std::nullopt;
      cell.writing_parsed = std::move(*parsed);
    }
    return *cell.writing_parsed;
  }
  if (!cell.file || !cell.file->still_holds(file)) return std::nullopt;
  return cell.file->parsed;
}

void finish_config_save() {
  auto &cell = kept_config();
  std::thread writer;
  {
    std::lock_guard guard(cell.lock);
    writer = std::move(cell.writer);
  }
  if (writer.joinable()) writer.join();
}

void keep_loaded_config(AppConfig config) {
  auto &cell = kept_config();
  std::lock_guard guard(cell.lock);
  cell.config = std::move(config);
}

std::expected<AppConfig, std::string> kept_or_load_config() {
  {
    auto &cell = kept_config();
    std::lock_guard guard(cell.lock);
    if (cell.config) return *cell.config;
  }
  return load_config();
}

void forget_kept_config() {
  auto &cell = kept_config();
  std::lock_guard guard(cell.lock);
  cell.config.reset();
  cell.file.reset();
}

} // namespace corvane::config

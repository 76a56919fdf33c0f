// The launch step clock and the install cache marker.
#include "launch/files/install_marker.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "config/instance_dirs.h"
#include "install/natives.h"
#include "launch/command_line/launch_arguments.h"
#include "launch/command_line/library_roots.h"
#include "launch/files/installer_outputs.h"
#include "launch/files/version_files.h"
#include "launch/road/launch_events.h"
#include "loaders/vanilla_version.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/parallel.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMetadataStateFailed = "读取版本元数据状态失败: ";
constexpr std::string_view kCreateCacheDirFailed = "创建启动缓存目录失败: ";
constexpr std::string_view kWriteMarkerFailed = "写入启动缓存标记失败: ";

std::string display(const fs::path &p) {
  return platform::decode_utf8_lossy(platform::path_to_utf8(p));
}

// Items per helper thread in a pass of file look-ups alone (each a few microseconds).
constexpr std::size_t kLookupsPerThread = 256;

// A folder that can be listed and holds at least one entry; one that cannot be listed is empty.
bool is_file(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A regular file (links followed) of `size` bytes when a size is known: one look-up.
bool whole_file(const fs::path &path, std::optional<std::uint64_t> size) {
  auto found = platform::regular_file_size(path);
  return found && (!size || *found == *size);
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_space(std::string_view t, std::size_t at) {
  while (at < t.size() && is_space(t[at]))
    ++at;
  return at;
}

// Back from `end` (one past) over white space: one past the last other character.
std::size_t skip_space_back(std::string_view t, std::size_t end) {
  while (end > 0 && is_space(t[end - 1]))
    --end;
  return end;
}

enum class EntryRead { not_a_member, object, malformed };

// The asset object whose `"hash"` member name stands at `at`, with the "size" beside it in the
// same object (after it, or before it); not_a_member where `"hash"` is an asset's own name.
EntryRead read_index_entry(std::string_view t, std::size_t at, std::string_view &hash,
                           std::uint64_t &size) {
  constexpr std::string_view kSize = "\"size\"";
  std::size_t q = skip_space(t, at + 6);
  if (q >= t.size() || t[q] != ':') return EntryRead::not_a_member;
  q = skip_space(t, q + 1);
  if (q < t.size() && t[q] == '{') return EntryRead::not_a_member;
  if (q + 42 > t.size() || t[q] != '"' || t[q + 41] != '"') return EntryRead::malformed;
  hash = t.substr(q + 1, 40);
  if (!util::is_sha1_hex(hash)) return EntryRead::malformed;
  auto number = [&](std::size_t from, std::size_t to) {
    auto [end, ec] = std::from_chars(t.data() + from, t.data() + to, size);
    return ec == std::errc() && end != t.data() + from ? static_cast<std::size_t>(end - t.data())
                                                       : std::string_view::npos;
  };
  q = skip_space(t, q + 42);
  if (q < t.size() && t[q] == ',') {
    q = skip_space(t, q + 1);
    if (t.substr(q, kSize.size()) != kSize) return EntryRead::malformed;
    q = skip_space(t, q + kSize.size());
    if (q >= t.size() || t[q] != ':') return EntryRead::malformed;
    q = number(skip_space(t, q + 1), t.size());
    if (q == std::string_view::npos) return EntryRead::malformed;
    q = skip_space(t, q);
    return q < t.size() && t[q] == '}' ? EntryRead::object : EntryRead::malformed;
  }
  if (q >= t.size() || t[q] != '}') return EntryRead::malformed;
  // `{"size": <n>, "hash": ...}`
  std::size_t b = skip_space_back(t, at);
  if (b == 0 || t[b - 1] != ',') return EntryRead::malformed;
  const std::size_t digits_end = skip_space_back(t, b - 1);
  b = digits_end;
  while (b > 0 && t[b - 1] >= '0' && t[b - 1] <= '9')
    --b;
  if (number(b, digits_end) != digits_end) return EntryRead::malformed;
  b = skip_space_back(t, b);
  if (b == 0 || t[b - 1] != ':') return EntryRead::malformed;
  b = skip_space_back(t, b - 1);
  if (b < kSize.size() || t.substr(b - kSize.size(), kSize.size()) != kSize)
    return EntryRead::malformed;
  b = skip_space_back(t, b - kSize.size());
  return b > 0 && t[b - 1] == '{' ? EntryRead::object : EntryRead::malformed;
}

// "<first two>/<hash>" below the objects folder.
bool object_whole(const platform::FolderLookup &objects, std::string_view hash,
                  std::uint64_t size) {
  char relative[43];
  relative[0] = hash[0];
  relative[1] = hash[1];
  relative[2] = '/';
  hash.copy(relative + 3, 40);
  return objects.regular_file_size(std::string_view(relative, 43)) == size;
}

// Lowers `least` to `value` unless another thread has put a lower one there.
void lower_to(std::atomic<std::size_t> &least, std::size_t value) {
  for (auto seen = least.load(); value < seen && !least.compare_exchange_weak(seen, value);) {
  }
}

// The parts of an index text that the look-ups are split into: about 16 KiB (some 150 objects),
// up to a few per thread, so that a thread the system holds back leaves the rest of its share to
// the others.
std::size_t index_parts(std::size_t text_size) {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(text_size / 16384 + 1, 1, 8 * threads);
}

} // namespace

// Every object the asset index names, by existence and size, read straight from the index text
// in parallel parts, nothing built per object. The text is checked against the document's SHA-1
// beside the look-ups: it is then the index that was read whole when it was installed. With no
// backslash in it every quote is a string's edge, so `"hash"` is a member name or an asset's own
// name and every object is found where it stands; a text with escapes is read whole instead.
struct AssetObjectCheck::State {
  fs::path game_dir;
  loaders::AssetIndex entry;
  std::optional<platform::FolderLookup> objects;
  // Mapped: the index can be megabytes, and a copy would cost a fault per fresh page.
  std::optional<platform::MappedFile> index;
  std::string_view text;
  std::size_t parts = 0;
  std::atomic<bool> malformed{false}, escaped{false}, digest_ok{false};
  std::atomic<std::size_t> first_missing{std::string_view::npos};
  std::optional<util::BackgroundParts> work; // last: ended before what it reads

  // Part 0 checks the digest; each other one reads the entries whose "hash" starts in it.
  void run_part(std::size_t taken) {
    if (taken == 0) {
      digest_ok = util::sha1_hex_equal(util::sha1_hex(text), entry.sha1);
      return;
    }
    constexpr std::string_view kHash = "\"hash\"";
    const std::size_t part = taken - 1;
    const std::size_t begin = text.size() * part / parts;
    const std::size_t end = text.size() * (part + 1) / parts;
    if (text.substr(begin, end - begin).find('\\') != std::string_view::npos) {
      escaped = true;
      return;
    }
    for (std::size_t at = text.find(kHash, begin);
         at < end && !malformed.load(std::memory_order_relaxed) &&
         !escaped.load(std::memory_order_relaxed);
         at = text.find(kHash, at + 1)) {
      std::string_view hash;
      std::uint64_t size = 0;
      switch (read_index_entry(text, at, hash, size)) {
      case EntryRead::not_a_member:
        continue;
      case EntryRead::malformed:
        malformed = true;
        return;
      case EntryRead::object:
        if (object_whole(*objects, hash, size)) continue;
        lower_to(first_missing, at);
        return; // this part's first; an earlier part may have one before it
      }
    }
  }

  // The index read whole, for a text with escapes: the objects as its reader names them.
  Found read_whole() const {
    Found out;
    out.objects_folder = true;
    if (!util::sha1_hex_equal(util::sha1_hex(text), entry.sha1)) return out;
    auto read = loaders::read_asset_index(text);
    if (!read) return out;
    out.index_whole = true;
    std::vector<const loaders::Asset *> assets;
    assets.reserve(read->objects.size());
    for (const auto &[name, asset] : read->objects)
      assets.push_back(&asset);
    std::atomic<std::size_t> first{assets.size()};
    util::for_each_index(
        assets.size(),
        [&](std::size_t i) {
          if (!object_whole(*objects, assets[i]->hash, assets[i]->size)) lower_to(first, i);
        },
        kLookupsPerThread);
    if (first < assets.size()) out.missing_hash = assets[first]->hash;
    return out;
  }

  Found answer() {
    Found out;
    if (!objects) return out;
    out.objects_folder = true;
    if (!index) return out;
    work->join();
    if (escaped)
      out = read_whole();
    else if (!malformed && digest_ok) {
      out.index_whole = true;
      if (const auto at = first_missing.load(); at != std::string_view::npos) {
        std::string_view hash;
        std::uint64_t size = 0;
        (void)read_index_entry(text, at, hash, size);
        out.missing_hash = std::string(hash);
      }
    }
    release();
    return out;
  }

  // Ends the look-ups and lets the index go.
  void release() {
    work.reset();
    text = {};
    index.reset();
  }
};

AssetObjectCheck::AssetObjectCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}

AssetObjectCheck::~AssetObjectCheck() {
  if (state_) state_->release();
}

std::unique_ptr<AssetObjectCheck> AssetObjectCheck::start(const fs::path &game_dir,
                                                          loaders::AssetIndex entry) {
  if (!util::is_safe_path_component(entry.id)) return nullptr;
  auto state = std::make_unique<State>();
  state->game_dir = game_dir;
  state->entry = std::move(entry);
  const fs::path assets = game_dir / "assets";
  if (auto lookup = platform::FolderLookup::open(assets / "objects")) {
    state->objects.emplace(std::move(*lookup));
    if (auto mapped = util::map_whole_file(assets / "indexes" /
                                           platform::path_from_utf8(state->entry.id + ".json"))) {
      state->index.emplace(std::move(*mapped));
      state->text = state->index->bytes();
      state->parts = index_parts(state->text.size());
      State *s = state.get();
      state->work.emplace(state->parts + 1, [s](std::size_t part) { s->run_part(part); });
    }
  }
  return std::unique_ptr<AssetObjectCheck>(new AssetObjectCheck(std::move(state)));
}

std::unique_ptr<AssetObjectCheck>
AssetObjectCheck::start_from_document(const LocalLaunchConfig &config) {
  const json::Value *doc = config.document.get();
  if (!doc || !doc->is_object()) return nullptr;
  auto index = doc->find("assetIndex");
  if (index == doc->end() || !index->is_object()) return nullptr;
  auto id = index->find("id");
  auto sha1 = index->find("sha1");
  if (id == index->end() || !id->is_string() || sha1 == index->end() || !sha1->is_string())
    return nullptr;
  loaders::AssetIndex entry;
  entry.id = id->get<std::string>();
  entry.sha1 = sha1->get<std::string>();
  return start(config.game_dir, std::move(entry));
}

bool AssetObjectCheck::checks(const fs::path &game_dir, const loaders::AssetIndex &entry) const {
  return state_ && state_->game_dir == game_dir && state_->entry.id == entry.id &&
         util::sha1_hex_equal(state_->entry.sha1, entry.sha1);
}

AssetObjectCheck::Found AssetObjectCheck::finish() { return state_->answer(); }

namespace {

long long whole_ms(std::chrono::steady_clock::duration d) {
  if (d < d.zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

LaunchTimer::LaunchTimer(std::string name, Clock c)
    : instance_name(std::move(name)), clock(std::move(c)), start(clock()), last_mark(start) {}

void mark_launch_timing(LaunchTimer &timer, std::string_view step) {
  const auto now = timer.clock();
  const auto step_ms = whole_ms(now - timer.last_mark);
  const auto total_ms = whole_ms(now - timer.start);
  timer.last_mark = now;
  emit_launch_event(StepTimed{timer.instance_name, std::string(step), step_ms, total_ms});
}

bool warm_launch_outputs_ready(const LocalLaunchConfig &config) {
  std::error_code ec;
  return is_file(config.game_dir / platform::path_from_utf8(config.version_name + ".jar")) &&
         fs::is_directory(config.game_dir / "libraries", ec) &&
         config::dir_has_entries(config.game_dir / "assets" / "objects") &&
         check_installer_outputs(config).state != InstallerOutputsState::missing;
}

fs::path install_cache_marker_path(const LocalLaunchConfig &config) {
  return config.game_dir / ".launcher-cache" /
         platform::path_from_utf8(config.version_name + ".install-ok");
}

std::expected<std::string, std::string> install_cache_marker_text(const LocalLaunchConfig &config) {
  auto st = platform::file_info(config.version_json_path);
  if (!st)
    return std::unexpected(std::string(kMetadataStateFailed) + util::io_error_text(st.error()));
  // Whole milliseconds since 1970, truncated; 0 before 1970.
  long long modified_ms = 0;
  if (auto since = st->modified.time_since_epoch(); since.count() >= 0)
    modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return "schema=2\nversion=" + config.version_name +
         "\nmetadata_len=" + std::to_string(static_cast<unsigned long long>(st->size)) +
         "\nmetadata_modified_ms=" + std::to_string(modified_ms) +
         "\nloader=" + loaders::debug_text(config.loader) +
         "\nloader_version=" + config.loader_version + "\nmc=" + config.minecraft_version + "\n";
}

bool install_cache_marker_valid(const LocalLaunchConfig &config) {
  auto expected = install_cache_marker_text(config);
  if (!expected) return false;
  auto text = util::read_file(install_cache_marker_path(config));
  return text && *text == *expected;
}

std::expected<void, std::string> write_install_cache_marker(const LocalLaunchConfig &config) {
  const fs::path path = install_cache_marker_path(config);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Named with the folder that refused: "Read-only file system" alone says not where.
  if (ec)
    return std::unexpected(std::string(kCreateCacheDirFailed) +
                           util::write_error_text(path.parent_path(), ec));
  auto text = install_cache_marker_text(config);
  if (!text) return std::unexpected(text.error());
  // Not flushed: a marker lost or emptied by a crash no longer matches, and the next launch
  // checks the install and writes it again; the flush would hold up the game's start.
  util::AtomicWriteOptions unflushed;
  unflushed.sync = false;
  if (auto written = util::write_file_atomic(path, *text, unflushed); !written)
    return std::unexpected(std::string(kWriteMarkerFailed) +
                           util::write_error_text(path, written.error()));
  return {};
}

bool warm_install_scan(const LocalLaunchConfig &config, const loaders::Version &version,
                       AssetObjectCheck *early, AssetObjects known) {
  const fs::path &g = config.game_dir;
  auto missing = [](std::string_view what, const fs::path &path) {
    notice("[LAUNCH] warm install check missing " + std::string(what) + ": " + display(path));
    return false;
  };

  // 1. Libraries, where the class path finds them.
  const auto roots = shared_library_roots();
  std::vector<const loaders::Library *> libraries;
  for (const auto &library : version.libraries)
    if (library.path) libraries.push_back(&library);
  std::vector<char> libraries_ok(libraries.size(), 0);
  util::for_each_index(libraries.size(), [&](std::size_t i) {
    const auto &library = *libraries[i];
    libraries_ok[i] = whole_file(resolve_library_file(g, *library.path, roots), library.size);
  }, kLookupsPerThread);
  for (std::size_t i = 0; i < libraries.size(); ++i)
    if (!libraries_ok[i]) return missing("library", g / "libraries" / *libraries[i]->path);

  // 2. The client JAR, where the installer puts it.
  if (version.client && version.client->url) {
    const fs::path client = g / platform::path_from_utf8(config.version_name + ".jar");
    if (!whole_file(client, version.client->size)) return missing("client", client);
  }

  // 3. Mods.
  if (version.mods)
    for (const auto &mod : *version.mods) {
      if (!mod.url || !mod.path) continue;
      auto file = util::confined_join(g / "mods", *mod.path);
      if (!file || !whole_file(*file, mod.size)) return missing("mod", g / "mods" / *mod.path);
    }

  // 4. Native archives, and every native library each one puts into the natives folder: an
  // unpacking cut short leaves a folder that only looks ready.
  if (version.natives) {
    // Entries of one name (in two archives, or two folders of one) are unpacked over each
    // other: the file left is any one of them.
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> unpacked;
    for (const auto &native : *version.natives) {
      if (!native.path) continue;
      auto archive = util::confined_join(g / "libraries", *native.path);
      if (!archive || !whole_file(*archive, native.size))
        return missing("native archive", g / "libraries" / *native.path);
      auto files = install::native_files_of_archive(*archive);
      if (!files) return missing("native archive", *archive);
      for (auto &file : *files) {
        auto same = std::ranges::find(unpacked, file.name, &decltype(unpacked)::value_type::first);
        if (same == unpacked.end())
          unpacked.push_back({std::move(file.name), {file.size}});
        else
          same->second.push_back(file.size);
      }
    }
    const fs::path natives = g / "natives";
    for (const auto &[name, sizes] : unpacked) {
      const fs::path file = natives / platform::path_from_utf8(name);
      auto size = platform::regular_file_size(file);
      if (!size || std::ranges::find(sizes, *size) == sizes.end())
        return missing("native library", file);
    }
  }

  // 5. Every asset object, by existence and size: each took its name only after its SHA-1
  // check, so a present file of the right size is the downloaded one.
  const fs::path objects = g / "assets" / "objects";
  if (!config::dir_has_entries(objects)) return missing("assets objects", objects);
  if (version.assets && known == AssetObjects::unknown) {
    std::vector<const loaders::Asset *> assets;
    assets.reserve(version.assets->objects.size());
    for (const auto &[name, asset] : version.assets->objects)
      assets.push_back(&asset);
    std::vector<char> assets_ok(assets.size(), 0);
    // Each look-up starts at the objects folder: a short path per file, not the whole one.
    auto lookup = platform::FolderLookup::open(objects);
    if (!lookup) return missing("assets objects", objects);
    util::for_each_index(assets.size(), [&](std::size_t i) {
      const auto &asset = *assets[i];
      if (!util::is_sha1_hex(asset.hash)) return; // the installer names the bad hash
      assets_ok[i] = object_whole(*lookup, asset.hash, asset.size);
    }, kLookupsPerThread);
    for (std::size_t i = 0; i < assets.size(); ++i)
      if (!assets_ok[i]) {
        const std::string &hash = assets[i]->hash;
        return missing("asset object",
                       util::is_sha1_hex(hash) ? objects / hash.substr(0, 2) / hash : objects);
      }
  }

  // Without its objects (a launch on its marker): they are read from the index itself.
  if (!version.assets && version.assets_index) {
    const auto &entry = *version.assets_index;
    const fs::path indexes = g / "assets" / "indexes";
    if (!util::is_safe_path_component(entry.id)) return missing("assets index", indexes);
    const fs::path index = indexes / platform::path_from_utf8(entry.id + ".json");
    std::unique_ptr<AssetObjectCheck> own;
    if (!early || !early->checks(g, entry)) {
      own = AssetObjectCheck::start(g, entry);
      early = own.get();
    }
    const auto found = early->finish();
    if (!found.objects_folder) return missing("assets objects", objects);
    if (!found.index_whole) return missing("assets index", index);
    if (found.missing_hash)
      return missing("asset object",
                     objects / found.missing_hash->substr(0, 2) / *found.missing_hash);
  }

  // 6. The asset index.
  if (version.assets_index) {
    const fs::path index =
        g / "assets" / "indexes" / platform::path_from_utf8(version.assets_index->id + ".json");
    if (!is_file(index)) return missing("assets index", index);
  }
  if (version.logging) {
    // A few kilobytes that keep the game's logging safe: checked whole, not only for presence.
    auto file = logging_config_path(version, config.game_dir);
    std::expected<std::string, std::error_code> text = std::unexpected(std::error_code{});
    if (file) text = util::read_file(*file);
    if (!text || text->size() != version.logging->size ||
        !util::sha1_hex_equal(util::sha1_hex(*text), version.logging->sha1)) {
      notice("[LAUNCH] warm install check missing logging config: " +
             display(file.value_or(config.game_dir / "assets" / "log_configs")));
      return false;
    }
  }
  return true;
}

} // namespace corvane::launch

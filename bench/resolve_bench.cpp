// Instance resolution (build_local_launch_config) in a generated launcher folder of 500
// instances: own modpack instances, PCL2 versions (ASCII names, resolved in place, and Chinese
// names, resolved through an alias) and Prism instances, in turn. Every game folder holds 40
// version documents of the size real ones have. One instance of each kind is resolved once (which
// makes its aliases and Prism files), then timed warm, 20 times; the median is printed beside
// reference runs in the same process over the same instance: listing and stat-ing its folders,
// reading the files resolution reads, and reading and parsing them once each.
//
// The warm resolutions must change nothing: the whole temporary tree (every entry's inode, size,
// mode, modification and change times, links not followed) is compared before and after them, and
// wrappers of the C library's calls count links made, processes started and files opened for
// writing, renamed, created or removed while they run.
//
//   resolve_bench [runs]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "launch/command_line/local_launch_config.h"
#include "util/files.h"
#include "json/json.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace corvane;

// ---- Counting wrappers of the C library ------------------------------------------------------

namespace {

// The counters run from program start, so building the tree and the first resolutions add to them
// as well; a figure for one stretch of work is the difference of two readings. They are atomic
// because a wrapped call may come from another thread.
std::atomic<long> links_made{0}, processes_started{0}, file_changes{0};

// RTLD_NEXT looks for the symbol after this program in the search order, which gives the C
// library's function. Calling it by its plain name inside the wrapper would enter the wrapper
// again without end.
template <typename F> F next_symbol(const char *name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// O_RDONLY has no bit of its own to test, so a read-only open is recognised by the absence of
// these four. O_WRONLY | O_CLOEXEC gives true, O_RDONLY | O_DIRECTORY gives false, and O_RDONLY |
// O_CREAT gives true because it may make a file.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

} // namespace

// A wrapper that counts one call of `name` in `counter` and hands it on; `params` is the
// parameter list with names, `args` those names.
#define CORVANE_COUNTING(counter, result, name, params, args)                                      \
  result name params {                                                                             \
    ++counter;                                                                                     \
    static auto real = next_symbol<result(*) params>(#name);                                       \
    return real args;                                                                              \
  }

// The open calls count only when they may write; their mode argument is there when they may
// create the file.
#define CORVANE_OPEN_WRAPPER(name, params, args)                                                   \
  int name params {                                                                                \
    mode_t mode = 0;                                                                               \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                           \
      va_list extra;                                                                               \
      va_start(extra, flags);                                                                      \
      mode = static_cast<mode_t>(va_arg(extra, int));                                              \
      va_end(extra);                                                                               \
    }                                                                                              \
    if (writes(flags)) ++file_changes;                                                             \
    static auto real = next_symbol<int(*) params>(#name);                                          \
    return real args;                                                                              \
  }

extern "C" {

// The names and signatures must match the C library's, and the linkage must be C, or calls would
// bypass these definitions. The count goes up before the real function runs, so failed calls count
// too, and so does execve, which does not return when it succeeds.
CORVANE_COUNTING(links_made, int, symlink, (const char *target, const char *link), (target, link))
CORVANE_COUNTING(links_made, int, symlinkat, (const char *target, int dir, const char *link),
                 (target, dir, link))
CORVANE_COUNTING(links_made, int, link, (const char *from, const char *to), (from, to))
CORVANE_COUNTING(links_made, int, linkat,
                 (int a, const char *from, int b, const char *to, int flags),
                 (a, from, b, to, flags))

CORVANE_COUNTING(processes_started, pid_t, fork, (), ())
CORVANE_COUNTING(processes_started, int, posix_spawn,
                 (pid_t * pid, const char *path, const posix_spawn_file_actions_t *actions,
                  const posix_spawnattr_t *attr, char *const argv[], char *const envp[]),
                 (pid, path, actions, attr, argv, envp))
CORVANE_COUNTING(processes_started, int, posix_spawnp,
                 (pid_t * pid, const char *file, const posix_spawn_file_actions_t *actions,
                  const posix_spawnattr_t *attr, char *const argv[], char *const envp[]),
                 (pid, file, actions, attr, argv, envp))
CORVANE_COUNTING(processes_started, int, execve,
                 (const char *path, char *const argv[], char *const envp[]), (path, argv, envp))

CORVANE_OPEN_WRAPPER(open, (const char *path, int flags, ...), (path, flags, mode))
CORVANE_OPEN_WRAPPER(open64, (const char *path, int flags, ...), (path, flags, mode))
CORVANE_OPEN_WRAPPER(openat, (int dir, const char *path, int flags, ...), (dir, path, flags, mode))
CORVANE_OPEN_WRAPPER(openat64, (int dir, const char *path, int flags, ...),
                     (dir, path, flags, mode))

CORVANE_COUNTING(file_changes, int, rename, (const char *from, const char *to), (from, to))
CORVANE_COUNTING(file_changes, int, renameat, (int a, const char *from, int b, const char *to),
                 (a, from, b, to))
CORVANE_COUNTING(file_changes, int, mkdir, (const char *path, mode_t mode), (path, mode))
CORVANE_COUNTING(file_changes, int, unlink, (const char *path), (path))
CORVANE_COUNTING(file_changes, int, unlinkat, (int dir, const char *path, int flags),
                 (dir, path, flags))
CORVANE_COUNTING(file_changes, int, rmdir, (const char *path), (path))

} // extern "C"

#undef CORVANE_OPEN_WRAPPER
#undef CORVANE_COUNTING

namespace {

// A plain copy of the three counters, since atomics cannot be copied or subtracted as a group.
struct Counts {
  long links = 0, processes = 0, changes = 0;
};
// Three separate loads, not one joint reading; take it while no measured work is running.
Counts counts_now() { return {links_made.load(), processes_started.load(), file_changes.load()}; }
// The later reading goes on the left: counts_now() - before is what happened in between.
Counts operator-(Counts a, Counts b) {
  return {a.links - b.links, a.processes - b.processes, a.changes - b.changes};
}

// ---- The generated launcher folder -----------------------------------------------------------

constexpr int kInstances = 500;
// The per-kind loops in generate start at different numbers to reach this total: own instances
// write 2 documents and link 38, PCL2 versions write 1 and link 39, Prism instances link 40.
constexpr int kDocuments = 40;

// An existing file is truncated in place and keeps its inode. Used on the path of a linked extra
// document, this would change the content in every game folder that shares it.
void write(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives 40 hex digits, the length of a SHA-1 in text, but hashes nothing: the same seed gives the
// same digits in every run, so the generated documents do not vary. The arithmetic is unsigned, so
// overflow wraps around by definition.
std::string hex40(int seed) {
  std::string out;
  unsigned x = 2166136261u ^ static_cast<unsigned>(seed);
  while (out.size() < 40) {
    x = x * 16777619u + 12345u;
    out.push_back("0123456789abcdef"[(x >> 13) & 15]);
  }
  return out;
}

// A library element as the game's documents write them; every fifth has a rule.
std::string library(const std::string &group, int i) {
  // For i = 20 in group org/example/group2 this gives artifact lib20, version 1.3 (20 % 17), the
  // path org/example/group2/lib20/1.3/lib20-1.3.jar, the name org.example.group2:lib20:1.3 and
  // size 10740, with the rule, as 20 is a multiple of 5.
  std::string artifact = "lib" + std::to_string(i), version = "1." + std::to_string(i % 17);
  std::string path =
      group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar";
  std::string name = group + ":" + artifact + ":" + version;
  // The group arrives in its path form; artifact and version contain no slash, so the replacement
  // touches the group alone.
  for (auto &c : name)
    if (c == '/') c = '.';
  std::string out = R"({"downloads":{"artifact":{"path":")" + path + R"(","sha1":")" + hex40(i) +
                    R"(","size":)" + std::to_string(10000 + 37 * i) +
                    R"(,"url":"https://libraries.minecraft.net/)" + path + R"("}},"name":")" +
                    name + "\"";
  if (i % 5 == 0) out += R"(,"rules":[{"action":"allow","os":{"name":"windows"}}])";
  return out + "}";
}

// A version document of about 30 kB (the size of the game's own 1.20 documents).
std::string document(const std::string &id, const std::string &main_class,
                     const std::string &game_arguments, const std::string &extra, int libraries) {
  std::string libs;
  for (int i = 0; i < libraries; ++i)
    libs += (i ? "," : "") + library("org/example/group" + std::to_string(i % 9), i);
  // game_arguments and extra are pasted in as they are, with more list items or fields right
  // behind them. Each must therefore be empty or end in a comma, or the document is not valid
  // JSON.
  return R"({"arguments":{"game":[)" + game_arguments +
         R"("--username","${auth_player_name}","--version","${version_name}","--gameDir",)"
         R"("${game_directory}","--assetsDir","${assets_root}",{"rules":[{"action":"allow",)"
         R"("features":{"is_demo_user":true}}],"value":"--demo"}],"jvm":[{"rules":[{"action":)"
         R"("allow","os":{"name":"windows"}}],"value":"-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},)"
         R"("-Djava.library.path=${natives_directory}","-cp","${classpath}"]},)"
         R"("assetIndex":{"id":"5","sha1":")" +
         hex40(1) +
         R"(","size":412115,"totalSize":622345896,"url":"https://piston-meta.mojang.com/v1/packages/x/5.json"},)"
         R"("assets":"5","complianceLevel":1,"downloads":{"client":{"sha1":")" +
         hex40(2) +
         R"(","size":23028495,"url":"https://piston-data.mojang.com/v1/objects/x/client.jar"}},)"
         R"("id":")" +
         id + R"(",)" + extra +
         R"("javaVersion":{"component":"java-runtime-gamma","majorVersion":17},)"
         R"("libraries":[)" +
         libs + R"(],"mainClass":")" + main_class +
         R"(","minimumLauncherVersion":21,"releaseTime":"2023-06-12T13:25:51+00:00",)"
         R"("time":"2023-06-12T13:25:51+00:00","type":"release"})";
}

const std::string kVanillaMain = "net.minecraft.client.main.Main";
const std::string kBootstrap = "cpw.mods.bootstraplauncher.BootstrapLauncher";

enum class Kind { own, pcl2_ascii, pcl2_chinese, prism };
// Prism is the default branch, so a kind added to the enum without a case here would be printed as
// Prism; name_of works the same way.
const char *kind_text(Kind k) {
  switch (k) {
  case Kind::own:
    return "own modpack (versions/, alias)";
  case Kind::pcl2_ascii:
    return "PCL2 ASCII folder (in place)";
  case Kind::pcl2_chinese:
    return "PCL2 Chinese folder (alias)";
  default:
    return "Prism (materialised)";
  }
}
// Takes turns with a period of six: own, ASCII, Prism, own, Chinese, Prism. 247 % 3 is 1 and 247 %
// 6 is 1, so it is an ASCII name; 250 % 3 is also 1 but 250 % 6 is 4, so it is a Chinese one.
// Changing this moves the indices that main picks as its targets.
Kind kind_of(int i) {
  if (i % 3 == 0) return Kind::own;
  if (i % 3 == 2) return Kind::prism;
  return i % 6 == 1 ? Kind::pcl2_ascii : Kind::pcl2_chinese;
}
// The same string names the folder on disk, fills name and instance_name in config.json and is
// passed to the resolution, so the three agree as long as they come from here.
std::string name_of(int i) {
  switch (kind_of(i)) {
  case Kind::own:
    return "inst-" + std::to_string(i);
  case Kind::pcl2_ascii:
    return "pcl-" + std::to_string(i);
  case Kind::pcl2_chinese:
    return "测试-" + std::to_string(i);
  default:
    return "prism-" + std::to_string(i);
  }
}

// The maps are keyed by the instance's index, from 0, not by its id in config.json, which is one
// higher. They are filled for all 500 instances, though main looks up four.
struct Tree {
  fs::path root, launcher, pcl2_versions, prism_instances, home, appdata;
  // Per resolved instance: the files and folders resolution looks at (for the references).
  std::map<int, std::vector<fs::path>> read_files, listed_folders;
};

// The 39 extra documents of every game folder are hard links to one set (they are never chosen
// and their content does not matter; the disk stays small). The chosen documents are distinct.
Tree generate(const fs::path &root) {
  // The order matters: the shared documents come first because they are the targets of hard links,
  // then the instance folders, and config.json last because it needs the lists gathered in the
  // loop. Everything lies under one root, which keeps the links within one file system and lets
  // main remove the lot at once.
  Tree t;
  t.root = root;
  t.launcher = root / "launcher";
  t.pcl2_versions = root / "pcl2/.minecraft/versions";
  t.appdata = root / "appdata";
  t.prism_instances = t.appdata / "PrismLauncher/instances";
  t.home = root / "home";
  fs::create_directories(t.launcher / ".modpacks");
  fs::create_directories(t.home);

  const auto shared = root / "shared-documents";
  for (int k = 0; k < kDocuments; ++k)
    write(shared / ("extra-" + std::to_string(k) + ".json"),
          document("1.20.1-optifine-" + std::to_string(k), kVanillaMain, "",
                   R"("inheritsFrom":"1.20.1",)", 100));
  auto extra = [&](int k) { return shared / ("extra-" + std::to_string(k) + ".json"); };

  // Comma-separated JSON elements, collected in the loop and placed between brackets in
  // config.json at the end.
  std::string instances, modpacks;
  for (int i = 0; i < kInstances; ++i) {
    const auto name = name_of(i);
    std::string modpack_id;
    switch (kind_of(i)) {
    case Kind::own: {
      // Thirty consecutive indices share a pack and every third of them is an own instance, so a
      // full pack holds ten. Index 249 lands in pack 8.
      int pack = i / 30;
      modpack_id = "p" + std::to_string(pack);
      auto pack_dir = t.launcher / ".modpacks" / ("Pack " + std::to_string(pack));
      // The first own instance of a pack writes the marker file and adds the pack to the config;
      // the later ones find the file and skip both, which keeps the list free of duplicates. This
      // relies on starting from an empty root.
      if (!fs::exists(pack_dir / ".corvane-modpack.json")) {
        write(pack_dir / ".corvane-modpack.json",
              R"({"id":")" + modpack_id + R"(","name":"Pack )" + std::to_string(pack) +
                  R"(","icon":"","folder_name":"Pack )" + std::to_string(pack) +
                  R"(","updated_at":1})");
        modpacks += std::string(modpacks.empty() ? "" : ",") + R"({"id":")" + modpack_id +
                    R"(","name":"Pack )" + std::to_string(pack) + R"(","icon":""})";
      }
      auto game = pack_dir / name;
      auto versions = game / "versions";
      write(versions / "1.20.1/1.20.1.json", document("1.20.1", kVanillaMain, "", "", 100));
      write(versions / "1.20.1/1.20.1.jar", "");
      // This document names 1.20.1 in inheritsFrom, the id of the one written above, so the pair
      // forms a chain: 60 libraries here and 100 in the parent.
      write(versions / "1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json",
            document("1.20.1-forge-47.2.0", kBootstrap,
                     R"("--launchTarget","forgeclient","--fml.forgeVersion","47.2.0",)"
                     R"("--fml.mcVersion","1.20.1",)",
                     R"("inheritsFrom":"1.20.1",)", 60));
      t.read_files[i] = {versions / "1.20.1/1.20.1.json",
                         versions / "1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json"};
      t.listed_folders[i] = {game, versions, versions / "1.20.1", versions / "1.20.1-forge-47.2.0"};
      // Starts at 2 because the two documents above are part of the 40. Each extra gets a folder
      // of its own, so 42 folders are listed for an own instance.
      for (int k = 2; k < kDocuments; ++k) {
        auto dir = versions / ("1.20.1-optifine-" + std::to_string(k));
        fs::create_directories(dir);
        fs::create_hard_link(extra(k), dir / ("1.20.1-optifine-" + std::to_string(k) + ".json"));
        t.read_files[i].push_back(dir / ("1.20.1-optifine-" + std::to_string(k) + ".json"));
        t.listed_folders[i].push_back(dir);
      }
      for (const char *folder : {"mods", "config", "saves", "resourcepacks", "logs"})
        fs::create_directories(game / folder);
      break;
    }
    case Kind::pcl2_ascii:
    case Kind::pcl2_chinese: {
      // PCL2 and Prism instances carry a fixed modpack id that gets no element in the config's
      // modpacks list; that list holds the generated packs alone.
      modpack_id = "pcl2";
      auto game = t.pcl2_versions / name;
      // One self-contained document with 140 libraries and no inheritsFrom, named after its
      // folder. For index 247 it is pcl-247/pcl-247.json.
      write(game / (name + ".json"),
            document(name, kBootstrap,
                     R"("--launchTarget","forgeclient","--fml.neoForgeVersion","21.1.1",)"
                     R"("--fml.mcVersion","1.21.1",)",
                     "", 140));
      write(game / (name + ".jar"), "");
      t.read_files[i] = {game / (name + ".json")};
      t.listed_folders[i] = {game};
      // The extras lie beside the chosen document in the same folder, not in folders of their own,
      // and the id inside them differs from the file name. What marks the chosen one is that its
      // name equals the folder's.
      for (int k = 1; k < kDocuments; ++k) {
        fs::create_hard_link(extra(k), game / (name + "-backup-" + std::to_string(k) + ".json"));
        t.read_files[i].push_back(game / (name + "-backup-" + std::to_string(k) + ".json"));
      }
      for (const char *folder : {"mods", "config", "saves"})
        fs::create_directories(game / folder);
      break;
    }
    case Kind::prism: {
      modpack_id = "prism";
      auto dir = t.prism_instances / name;
      write(dir / "instance.cfg", "[General]\nname=" + name + "\n");
      write(dir / "mmc-pack.json",
            R"({"components":[{"uid":"org.lwjgl3","version":"3.3.1"},)"
            R"({"uid":"net.minecraft","version":"1.20.1"},)"
            R"({"uid":"net.fabricmc.intermediary","version":"1.20.1"},)"
            R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}],"formatVersion":1})");
      auto game = dir / "minecraft";
      // Starts at 0, since a Prism instance has no version document of its own here; mmc-pack.json
      // lists its components instead.
      for (int k = 0; k < kDocuments; ++k) {
        auto sub = game / "versions" / ("1.20.1-optifine-" + std::to_string(k));
        fs::create_directories(sub);
        fs::create_hard_link(extra(k), sub / ("1.20.1-optifine-" + std::to_string(k) + ".json"));
      }
      fs::create_directories(game / "mods");
      // The fabric document is not written here: the first resolution makes it, named after the
      // versions in mmc-pack.json. If that name changes, the parsing reference in main finds one
      // file too few and aborts.
      t.read_files[i] = {dir / "mmc-pack.json", game / "fabric-1.20.1-0.15.7.json"};
      t.listed_folders[i] = {dir, game};
      break;
    }
    }
    // Ids start at 1, so index 249 becomes id 250 with the name inst-249; main passes i + 1 for
    // the same reason.
    instances += std::string(instances.empty() ? "" : ",") + R"({"id":)" + std::to_string(i + 1) +
                 R"(,"name":")" + name + R"(","version":"1","game_version":"1.20.1",)" +
                 R"("instance_name":")" + name + R"(","modpack_id":")" + modpack_id +
                 R"(","install_state":"installed"})";
  }
  write(t.appdata / "PrismLauncher/assets/indexes/5.json", "{}");
  // The PCL2 folder is named in the config, while the Prism folder has no field here: main points
  // APPDATA at its parent. The root path is pasted in without escaping, so it must contain no
  // quote or backslash; main's pattern under /tmp meets that.
  write(t.launcher / "config.json",
        R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":false,)"
        R"("dark_mode":true,"animations_enabled":true,"pcl2_root_dir":")" +
            (root / "pcl2").string() +
            R"("},"java":{"jvm_path":"java","max_memory_mb":4096,"java_args":""},)"
            R"("accounts":[],"instances":[)" +
            instances + R"(],"modpacks":[)" + modpacks +
            R"(],"selected_instance_id":null,"selected_modpack_id":"",)"
            R"("selected_account":{"id":null,"type":"offline"}})");
  // Puts the config in front of every instance's list, as resolution reads it too. That makes 41
  // files for an own or PCL2 instance and 3 for a Prism one.
  for (auto &[i, files] : t.read_files)
    files.insert(files.begin(), t.launcher / "config.json");
  return t;
}

// ---- What changes on disk --------------------------------------------------------------------

using EntryState = std::tuple<ino_t, off_t, mode_t, long, long, long, long>;

// Walks the tree with a list of pending folders instead of recursion. lstat reports a link as
// itself, so a link to a folder is recorded but not entered, and an alias cannot lead the walk out
// of the tree or round in a circle. The root itself is not an entry.
std::map<std::string, EntryState> snapshot(const fs::path &root) {
  std::map<std::string, EntryState> out;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    auto dir = pending.back();
    pending.pop_back();
    for (const auto &entry : fs::directory_iterator(dir)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      // The access time is left out because plain reading may move it. The change time is in
      // because it cannot be set back as the modification time can, so a file rewritten and given
      // its old time still differs.
      out[entry.path().string()] = {st.st_ino,         st.st_size,         st.st_mode,
                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                                    st.st_ctim.tv_nsec};
      if (S_ISDIR(st.st_mode)) pending.push_back(entry.path());
    }
  }
  return out;
}

struct TreeChanges {
  std::size_t entries = 0, added = 0, removed = 0, changed = 0;
};
// A renamed entry counts as one removed and one added, and a file replaced under the same name
// counts as changed through its new inode. A hard-linked document altered once shows up under all
// its names: extra-5.json has 501, its own and one per instance.
TreeChanges compare(const std::map<std::string, EntryState> &before,
                    const std::map<std::string, EntryState> &after) {
  TreeChanges c;
  c.entries = after.size();
  for (const auto &[path, state] : after) {
    auto it = before.find(path);
    if (it == before.end())
      ++c.added;
    else if (it->second != state)
      ++c.changed;
  }
  // The loop above visits the paths that exist afterwards, so entries that are gone need this
  // second pass over the old ones.
  for (const auto &[path, state] : before)
    if (!after.contains(path)) ++c.removed;
  return c;
}

// ---- Timing ----------------------------------------------------------------------------------

double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order stays. The list must not be empty; main ensures that
  // with at least one run.
  std::sort(v.begin(), v.end());
  // With the default 20 runs this is the mean of the sorted values at 9 and 10; with 3 runs it is
  // the value at 1.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename F> double time_ms(F &&f) {
  // What f returns is dropped, so the lambdas in main store their results in variables outside.
  // The steady clock keeps a change of the system time out of the figure.
  auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The resolution's console lines go to /dev/null while it is timed (opened once, before any
// counting, so the counters see only what resolution does).
int dev_null = -1;
// Redirects descriptor 1 itself, so output that goes round the stdio buffer is silenced too.
// dev_null must be open before the first object is made.
struct QuietStdout {
  int saved;
  QuietStdout() {
    // Text printed earlier may still be in the buffer; without this flush it would end up in
    // /dev/null.
    std::fflush(stdout);
    saved = ::dup(1);
    ::dup2(dev_null, 1);
  }
  // The flush must come before the descriptor is restored, or the buffered lines of the resolution
  // would appear in the report. Closing the saved copy keeps the many timed runs from using up
  // descriptors.
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
};

} // namespace

// Generates the tree, resolves each target once so that its files exist, then takes a snapshot and
// a counter reading, runs the warm rounds and takes both again. The tree may be removed only after
// the second snapshot. The exit code is 0 when the results, the times and the unchanged tree all
// hold.
int main(int argc, char **argv) {
  // Text that is not a number gives 0 from atoi and is raised to 1, so the medians have at least
  // one value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  dev_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/corvane-resolve-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  std::printf("generating %d instances with %d version documents each in %s ...\n", kInstances,
              kDocuments, root.c_str());
  // Makes the message visible before the long generation, even when the output is a pipe or a
  // file.
  std::fflush(stdout);
  auto t = generate(root);
  ::setenv("USERPROFILE", t.home.c_str(), 1);
  ::setenv("APPDATA", t.appdata.c_str(), 1);

  const int targets[] = {249, 247, 250, 251}; // own, PCL2 ASCII, PCL2 Chinese, Prism
  bool ok = true;

  // First resolutions: the aliases and the Prism document are made here.
  std::map<int, launch::LocalLaunchConfig> first;
  for (int i : targets) {
    auto before = counts_now();
    std::expected<launch::LocalLaunchConfig, std::string> r;
    {
      // The inner block ends the redirection before the result is printed; r is declared outside
      // so that it outlives the block.
      QuietStdout quiet;
      r = launch::build_local_launch_config_in(t.launcher, i + 1, name_of(i));
    }
    auto made = counts_now() - before;
    if (!r) {
      std::printf("resolution of %s failed: %s\n", name_of(i).c_str(), r.error().c_str());
      return 1;
    }
    // Kept as the expected value for the warm runs, which must give an equal configuration.
    first[i] = *r;
    std::printf("first resolution  %-32s links made %3ld, processes %ld, file changes %3ld  -> "
                "%s\n",
                kind_text(kind_of(i)), made.links, made.processes, made.changes,
                r->game_dir.c_str());
  }

  std::printf("\nwarm, median of %d (ms)        resolution   list+stat    read files   "
              "read+parse   resolution / read+parse\n",
              runs);
  // Taken after the first resolutions, because the aliases and files they make would otherwise
  // count as added.
  auto tree_before = snapshot(root);
  auto counts_before = counts_now();
  for (int i : targets) {
    std::vector<double> resolve, listing, reading, parsing;
    for (int run = 0; run < runs; ++run) {
      std::expected<launch::LocalLaunchConfig, std::string> r;
      resolve.push_back(time_ms([&] {
        // Lives inside the timed call, so the cost of the redirection and its flushes is part of
        // the resolution's figure.
        QuietStdout quiet;
        r = launch::build_local_launch_config_in(t.launcher, i + 1, name_of(i));
      }));
      // A failed result is caught first, so *r is read only when there is a value. A mismatch
      // spoils the verdict but does not stop the remaining measurements.
      if (!r || *r != first[i]) {
        std::printf("warm resolution of %s differs from the first\n", name_of(i).c_str());
        ok = false;
      }
      // References, measured with the counters running too (they only read).
      listing.push_back(time_ms([&] {
        std::size_t n = 0;
        for (const auto &dir : t.listed_folders[i])
          for (const auto &entry : fs::directory_iterator(dir)) {
            struct stat st {};
            n += ::stat(entry.path().c_str(), &st) == 0;
          }
        // An empty listing would print a very short time that means nothing, so the program stops
        // instead; the two references below guard themselves in the same way.
        if (n == 0) std::abort();
      }));
      reading.push_back(time_ms([&] {
        std::size_t bytes = 0;
        for (const auto &file : t.read_files[i])
          if (auto text = util::read_file(file)) bytes += text->size();
        if (bytes == 0) std::abort();
      }));
      parsing.push_back(time_ms([&] {
        std::size_t parsed = 0;
        for (const auto &file : t.read_files[i])
          if (auto text = util::read_file(file)) parsed += json::parse_value(*text).has_value();
        // Stricter than the reading reference: one file missing or not valid JSON is enough to
        // stop, since the ratio printed below rests on this time.
        if (parsed != t.read_files[i].size()) std::abort();
      }));
    }
    // The ratio m / p compares resolution with reading and parsing the listed files once: 1.00
    // means equal cost, 2.00 twice as much.
    double m = median(resolve);
    double p = median(parsing);
    std::printf("%-32s %9.2f   %9.2f    %9.2f    %9.2f   %6.2f  (%zu files)%s\n",
                kind_text(kind_of(i)), m, median(listing), median(reading), p, m / p,
                t.read_files[i].size(), m < 20 ? "" : "  ABOVE THE 20 ms GOAL");
    // The limit holds for each target by itself, and ok stays false once one has missed it.
    ok = ok && m < 20;
  }
  // Covers the reference runs as well. The redirection adds nothing, as dup, dup2 and close have
  // no counting wrapper.
  auto warm = counts_now() - counts_before;
  auto changes = compare(tree_before, snapshot(root));
  std::printf("\nwarm resolutions (%d): links made %ld, processes started %ld, files opened for "
              "writing, renamed, created or removed %ld\n",
              runs * 4, warm.links, warm.processes, warm.changes);
  std::printf("tree of %zu entries before and after: %zu added, %zu removed, %zu changed (inode, "
              "size, mode, mtime or ctime)\n",
              changes.entries, changes.added, changes.removed, changes.changed);
  // The two checks complete each other: the counters also see wrapped calls on paths outside the
  // tree, and the snapshots also see changes made by calls that have no wrapper.
  ok = ok && warm.links == 0 && warm.processes == 0 && warm.changes == 0 && changes.added == 0 &&
       changes.removed == 0 && changes.changed == 0;

  // With an error code the removal does not throw, and a failure to clean up does not alter the
  // verdict. Its own unlink calls come after the warm counts were taken.
  std::error_code ec;
  fs::remove_all(root, ec);
  // getloadavg may fill fewer than three values or fail with -1; the zeros stand for what it did
  // not fill, and on failure the line is left out.
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) > 0)
    std::printf("machine load while measured: %.2f %.2f %.2f (1, 5, 15 min) on %ld processors\n",
                load[0], load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%s\n", ok ? "goal met" : "GOAL MISSED");
  return ok ? 0 : 1;
}

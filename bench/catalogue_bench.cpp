// Times corvane-cli on generated launcher trees, each shape at two sizes ten times apart, and
// prints the medians and their ratio: the cost should grow no worse than linearly (at most 12x for
// 10x). Shapes: `list-instances --json` over 50 x 10 and 500 x 10 instances (own modpacks, PCL2
// versions and Prism instances mixed); a PCL.ini of 4,000 and 40,000 favourite lines; 1,000 and
// 10,000 local modpacks, on the first run (import and identity files) and on later runs; `status`
// over 200 and 2,000 ended entries of run-state.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

void write(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Groups of `per` instances; group i is an own modpack, a batch of PCL2 versions or of Prism
// instances, in turn.
void generate(const fs::path &root, const fs::path &binary, int groups, int per) {
  fs::remove_all(root);
  auto launcher = root / "launcher";
  fs::create_directories(launcher);
  fs::copy_file(binary, launcher / "corvane-cli");
  std::string modpacks;
  for (int g = 0; g < groups; ++g) {
    std::string group = "g" + std::to_string(g);
    for (int i = 0; i < per; ++i) {
      std::string name = group + "-i" + std::to_string(i);
      switch (g % 3) {
      case 0: {
        auto dir = launcher / ".modpacks" / ("Pack " + group) / name;
        write(dir / "libraries/org/lib.jar", "");
        write(dir / "versions/1.20.1/1.20.1.jar", "");
        break;
      }
      case 1: {
        auto dir = root / "pcl2/.minecraft/versions" / name;
        write(dir / (name + ".json"), R"({"id":"1.20.1-)" + name + R"(","mainClass":"a.Main"})");
        write(dir / (name + ".jar"), "");
        break;
      }
      default: {
        auto dir = root / "appdata/PrismLauncher/instances" / name;
        write(dir / "instance.cfg", "[General]\nname=" + name + "\n");
        write(dir / "mmc-pack.json",
              R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},)"
              R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})");
        fs::create_directories(dir / "minecraft/mods");
      }
      }
    }
    if (g % 3 == 0) {
      if (!modpacks.empty()) modpacks += ",";
      modpacks += R"({"id":")" + group + R"(","name":"Pack )" + group + R"(","icon":""})";
      write(launcher / ".modpacks" / ("Pack " + group) / ".corvane-modpack.json",
            R"({"id":")" + group + R"(","name":"Pack )" + group + R"("})");
    }
  }
  write(launcher / "config.json",
        R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":true,)"
        R"("dark_mode":true,"animations_enabled":true,"pcl2_root_dir":")" +
            (root / "pcl2").string() +
            R"("},"java":{"jvm_path":"java","max_memory_mb":4096,"java_args":""},)"
            R"("accounts":[],"instances":[],"modpacks":[)" +
            modpacks + R"(],"selected_account":{"type":"offline"}})");
}

// A PCL2 root whose PCL.ini marks `lines` / 2 cards as favourites, each naming one instance.
void generate_favourites(const fs::path &root, const fs::path &binary, int lines) {
  fs::remove_all(root);
  auto launcher = root / "launcher";
  fs::create_directories(launcher);
  fs::copy_file(binary, launcher / "corvane-cli");
  std::string ini;
  for (int i = 0; i < lines / 2; ++i)
    ini += "CardKey" + std::to_string(i) + ":-1\r\n";
  for (int i = 0; i < lines / 2; ++i)
    ini += "CardValue" + std::to_string(i) + ":fav" + std::to_string(i) + ":\r\n";
  write(root / "pcl2/.minecraft/PCL.ini", ini);
  write(launcher / "config.json",
        R"({"launcher":{"auto_check_update":true,"show_announcements_on_startup":true,)"
        R"("dark_mode":true,"animations_enabled":true,"pcl2_root_dir":")" +
            (root / "pcl2").string() +
            R"("},"java":{"jvm_path":"java","max_memory_mb":4096,"java_args":""},)"
            R"("accounts":[],"instances":[],"modpacks":[],"selected_account":{"type":"offline"}})");
}

// `count` local modpacks: folders under .modpacks that each hold one game folder.
void generate_local_modpacks(const fs::path &root, const fs::path &binary, int count) {
  fs::remove_all(root);
  auto launcher = root / "launcher";
  fs::create_directories(launcher);
  fs::copy_file(binary, launcher / "corvane-cli");
  for (int i = 0; i < count; ++i)
    fs::create_directories(launcher / ".modpacks" / ("L" + std::to_string(i)) /
                           ("game" + std::to_string(i)) / "mods" / "a");
}

// Back to the state before the first run: no configuration, no identity files.
void reset_local_modpacks(const fs::path &root) {
  auto launcher = root / "launcher";
  fs::remove(launcher / "config.json");
  for (const auto &e : fs::directory_iterator(launcher / ".modpacks"))
    fs::remove(e.path() / ".corvane-modpack.json");
}

// run-state.json with `count` entries whose pids no process can have (above pid_max).
void generate_ended_entries(const fs::path &root, const fs::path &binary, int count) {
  fs::remove_all(root);
  auto launcher = root / "launcher";
  fs::create_directories(launcher);
  fs::copy_file(binary, launcher / "corvane-cli");
  std::ifstream max_file("/proc/sys/kernel/pid_max");
  long long pid_max = 4194304;
  max_file >> pid_max;
  std::string state = "{\"instances\":[";
  for (int i = 0; i < count; ++i) {
    if (i) state += ",";
    state += R"({"instance_id":)" + std::to_string(i + 1) + R"(,"instance_name":"g","pid":)" +
             std::to_string(pid_max + 1 + i) +
             R"(,"started_at":"2026-01-01T00:00:00+00:00","log_file":""})";
  }
  state += "]}";
  write(launcher / "run-state.json", state);
}

// Runs the binary once with its output thrown away; returns the wall time in milliseconds.
double run_once(const fs::path &root, const char *command = "list-instances") {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    if (chdir(root.c_str()) != 0) _exit(126);
    auto exe = (root / "launcher/corvane-cli").string();
    execl(exe.c_str(), exe.c_str(), command, "--json", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "corvane-cli failed in %s\n", root.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

std::size_t instance_count(const fs::path &root) {
  std::ifstream in(root / "launcher/config.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t n = 0;
  for (auto at = text.find("\"instance_name\""); at != std::string::npos;
       at = text.find("\"instance_name\"", at + 1))
    ++n;
  return n;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median of 5 after one warm-up run (which also does the first import).
double median_ms(const fs::path &root, const char *command = "list-instances") {
  run_once(root, command);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i)
    times.push_back(run_once(root, command));
  return median(times);
}

// Prints the two figures of a shape and its ratio; false when the cost grew worse than linearly.
bool report(const char *shape, int small, double small_ms, int large, double large_ms) {
  double ratio = large_ms / small_ms;
  const bool held = ratio <= 12;
  std::printf("%-34s %6d: median %9.1f ms   %6d: median %9.1f ms   ratio %5.2f for %dx the input "
              "(goal: within 12x) %s\n",
              shape, small, small_ms, large, large_ms, ratio, large / small,
              held ? "held" : "MISSED");
  return held;
}

} // namespace

int main(int argc, char **argv) {
  fs::path binary = argc > 1 ? fs::path(argv[1]) : fs::path(CORVANE_CLI_PATH);
  char pattern[] = "/tmp/corvane-catalogue-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path base = pattern;
  bool linear = true;

  double tree_ms[2];
  std::size_t instances[2];
  const int groups[2] = {50, 500};
  for (int k = 0; k < 2; ++k) {
    auto root = base / ("tree" + std::to_string(k));
    generate(root, binary, groups[k], 10);
    tree_ms[k] = median_ms(root);
    instances[k] = instance_count(root);
    fs::remove_all(root);
  }
  linear &= report("list-instances, mixed instances", static_cast<int>(instances[0]), tree_ms[0],
                   static_cast<int>(instances[1]), tree_ms[1]);

  double favourites_ms[2];
  const int lines[2] = {4000, 40000};
  for (int k = 0; k < 2; ++k) {
    auto root = base / ("pcl" + std::to_string(k));
    generate_favourites(root, binary, lines[k]);
    favourites_ms[k] = median_ms(root);
    fs::remove_all(root);
  }
  linear &=
      report("PCL.ini favourite lines", lines[0], favourites_ms[0], lines[1], favourites_ms[1]);

  double first_ms[2], later_ms[2];
  const int packs[2] = {1000, 10000};
  for (int k = 0; k < 2; ++k) {
    auto root = base / ("local" + std::to_string(k));
    generate_local_modpacks(root, binary, packs[k]);
    std::vector<double> first;
    for (int i = 0; i < 3; ++i) {
      reset_local_modpacks(root);
      first.push_back(run_once(root));
    }
    first_ms[k] = median(first);
    later_ms[k] = median_ms(root);
    fs::remove_all(root);
  }
  linear &= report("local modpacks, first run", packs[0], first_ms[0], packs[1], first_ms[1]);
  linear &= report("local modpacks, later runs", packs[0], later_ms[0], packs[1], later_ms[1]);

  double status_ms[2];
  const int entries[2] = {200, 2000};
  for (int k = 0; k < 2; ++k) {
    auto root = base / ("status" + std::to_string(k));
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      generate_ended_entries(root, binary, entries[k]);
      times.push_back(run_once(root, "status"));
    }
    status_ms[k] = median(times);
    fs::remove_all(root);
  }
  linear &= report("status, ended entries", entries[0], status_ms[0], entries[1], status_ms[1]);

  fs::remove_all(base);
  return linear ? 0 : 1;
}

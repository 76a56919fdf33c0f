// Times `corvane-cli list-instances --json` in generated launcher trees of 50 x 10 and 500 x 10
// instances (own modpacks, PCL2 versions and Prism instances mixed) and prints the ratio: the
// cost should grow no worse than linearly with the number of instances.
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

// Runs the binary once with its output thrown away; returns the wall time in milliseconds.
double run_once(const fs::path &root) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("APPDATA", (root / "appdata").c_str(), 1);
    if (chdir(root.c_str()) != 0) _exit(126);
    auto exe = (root / "launcher/corvane-cli").string();
    execl(exe.c_str(), exe.c_str(), "list-instances", "--json", static_cast<char *>(nullptr));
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

// Median of 5 after one warm-up run (which also does the first import).
double median_ms(const fs::path &root) {
  run_once(root);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i)
    times.push_back(run_once(root));
  std::sort(times.begin(), times.end());
  return times[2];
}

} // namespace

int main(int argc, char **argv) {
  fs::path binary = argc > 1 ? fs::path(argv[1]) : fs::path(CORVANE_CLI_PATH);
  char pattern[] = "/tmp/corvane-catalogue-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path base = pattern;
  struct Size {
    int groups;
    double ms = 0;
    std::size_t instances = 0;
  };
  Size sizes[] = {{50}, {500}};
  for (auto &s : sizes) {
    auto root = base / std::to_string(s.groups);
    generate(root, binary, s.groups, 10);
    s.ms = median_ms(root);
    s.instances = instance_count(root);
    std::printf("%3d x 10 (%zu instances): list-instances --json median %.1f ms\n", s.groups,
                s.instances, s.ms);
  }
  double ratio = sizes[1].ms / sizes[0].ms;
  std::printf("ratio %.2f for %.0fx the instances (at most 12 allowed)\n", ratio,
              double(sizes[1].instances) / double(sizes[0].instances));
  fs::remove_all(base);
  return ratio <= 12 ? 0 : 1;
}

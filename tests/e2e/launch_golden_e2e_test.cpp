// Every road of `launch` against golden files: the real binary and the local mirror, its standard
// output and standard error compared whole, with what changes from run to run (times, the
// temporary folder, the mirror's port) replaced by placeholders. The goldens pin the texts of the
// launch and their order on each road: the install marker, warm files, the overlapped cold road,
// the cold road with an installer, the forced check, a failing launch and the --json answer.
// CORVANE_RECORD_GOLDEN=1 writes the files anew (tests/e2e/golden) instead of comparing.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "launch_e2e_fixture.h"

using namespace corvane::launch_e2e_test;

namespace {

const fs::path kGoldenDir = fs::path(CORVANE_SOURCE_DIR) / "tests" / "e2e" / "golden";

bool recording() {
  const char *value = std::getenv("CORVANE_RECORD_GOLDEN");
  return value && std::string(value) == "1";
}

class LaunchGoldenE2E : public LaunchE2E {
protected:
  // The run-dependent parts of a stream, replaced by placeholders: times, the temporary folder,
  // the mirror's port, the log file's stamp and the machine's Java. What threads print side by
  // side keeps no order from run to run: the lines of the cold preflight (Java and the library
  // downloads) are sorted, and so is each run of finished downloads. The game's recent output marks
  // each chunk as the pipe delivered it: the "[stdout] " marks go (in the --json answer too), the
  // text stays. The configuration's last two lines come when its repairs are written, which the
  // launch does not wait for: they go too.
  std::string normalised(std::string text) const {
    auto replace_all = [&](const std::string &from, const std::string &to) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    };
    replace_all(path_to_utf8(l_.root()), "<ROOT>");
    static const std::vector<std::pair<std::regex, std::string>> rules = {
        {std::regex(R"(step=\d+ms total=\d+ms)"), "step=<N>ms total=<N>ms"},
        {std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:<PORT>"},
        {std::regex(R"(\d{8}-\d{6}(-\d+)?)"), "<STAMP>"},
        {std::regex(R"(corvane-test-\w+)"), "corvane-test-<ID>"},
        {std::regex(R"((Java \d+: )[^\n]+)"), "$1<JAVA>"},
        {std::regex(R"((^|\n|\\n)\[(stdout|stderr)\] )"), "$1"},
    };
    for (const auto &[pattern, placeholder] : rules)
      text = std::regex_replace(text, pattern, placeholder);
    std::vector<std::string> lines;
    std::size_t window = std::string::npos; // where the cold preflight's lines began
    const std::string finished = "[LAUNCH] 预下载完成: ";
    std::size_t finished_run = std::string::npos; // where a run of finished downloads began
    for (const auto &line : lines_of(text)) {
      if (line == "配置文件保存成功" || line.starts_with("加载配置成功")) continue;
      if (!line.starts_with(finished) && finished_run != std::string::npos) {
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(finished_run), lines.end());
        finished_run = std::string::npos;
      } else if (line.starts_with(finished) && finished_run == std::string::npos) {
        finished_run = lines.size();
      }
      if (line.find(" cold_preflight_parallel_downloads step=") != std::string::npos &&
          window != std::string::npos) {
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(window), lines.end());
        window = std::string::npos;
      }
      lines.push_back(line);
      if (line.find(" build_local_launch_config step=") != std::string::npos) window = lines.size();
    }
    std::string out;
    for (const auto &line : lines)
      out += line + "\n";
    return out;
  }

  // Compares (or records) both streams of `run` under `name`.
  void expect_golden(const std::string &name, const RunResult &run) {
    for (const auto &[stream, text] :
         {std::pair<std::string, std::string>{"stdout", run.out}, {"stderr", run.err}}) {
      const fs::path file = kGoldenDir / (name + "." + stream);
      const std::string actual = normalised(text);
      if (recording()) {
        fs::create_directories(kGoldenDir);
        std::ofstream(file, std::ios::binary) << actual;
        continue;
      }
      ASSERT_TRUE(fs::is_regular_file(file)) << file << " is missing; record it";
      EXPECT_EQ(actual, read_text(file)) << name << " " << stream;
    }
  }
};

// One game folder through the roads in turn: cold (the overlapped road of a loader without an
// installer), on the marker, warm files after a touch of its document, then forced.
TEST_F(LaunchGoldenE2E, VanillaColdMarkerWarmAndForced) {
  auto cold = launch({"--instance-id", "1"});
  ASSERT_EQ(cold.exit_code, 0) << cold.out << cold.err;
  expect_golden("vanilla-cold-overlapped", cold);

  auto marked = launch({"--instance-id", "1"});
  ASSERT_EQ(marked.exit_code, 0) << marked.out << marked.err;
  expect_golden("vanilla-install-marker", marked);

  const fs::path document = game_dir("Vanilla") / "1.20.1.json";
  fs::last_write_time(document, fs::last_write_time(document) + std::chrono::seconds(5));
  auto warm = launch({"--instance-id", "1"});
  ASSERT_EQ(warm.exit_code, 0) << warm.out << warm.err;
  expect_golden("vanilla-warm-files", warm);

  auto forced = launch({"--instance-id", "1"}, {{"LAUNCHER_FORCE_INSTALL_CHECK", "1"}});
  ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  expect_golden("vanilla-forced", forced);
}

// The cold road of a loader with an installer: the joint preflight, then NeoForge's installer.
TEST_F(LaunchGoldenE2E, NeoForgeColdWithItsInstaller) {
  write_document("NeoForge", "neoforge-47.1.106.json",
                 R"({"id":"neoforge-47.1.106","inheritsFrom":"1.20.1","type":"release",)"
                 R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
                 R"("arguments":{"game":["--fml.neoForgeVersion","47.1.106","--fml.mcVersion",)"
                 R"("1.20.1"],"jvm":[]},"libraries":[]})");
  auto r = launch({"--instance-id", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_golden("neoforge-cold-installer", r);
}

// The --json answer of a cold Fabric launch: the lines on standard error, the answer alone on
// standard output.
TEST_F(LaunchGoldenE2E, FabricColdWithJsonAnswer) {
  auto r = launch({"--json", "--instance-id", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_golden("fabric-cold-json", r);
}

// A game that exits with 1 fails the launch, in text and in --json.
TEST_F(LaunchGoldenE2E, FailingLaunch) {
  const std::map<std::string, std::string> failing = {{"DEMO_GAME_EXIT_CODE", "1"},
                                                      {"DEMO_GAME_LAST_LINE", "demo-game: boom"}};
  auto text = launch({"--instance-id", "1"}, failing);
  EXPECT_EQ(text.exit_code, 1) << text.out << text.err;
  expect_golden("vanilla-game-fails", text);
  auto answer = launch({"--instance-id", "1", "--json"}, failing);
  EXPECT_EQ(answer.exit_code, 1) << answer.out << answer.err;
  expect_golden("vanilla-game-fails-json", answer);
}

} // namespace

// load_config end to end with the real binary, on every system: the temporary files of saves cut
// short, and names that cannot be folders.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "config_texts.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "testkit/launcher_folder.h"
#include "util/paths.h"

namespace fs = std::filesystem;
using namespace corvane;
using nlohmann::json;
using testkit::LauncherFolder;
using namespace corvane::config_test;

// Temporary files of saves cut short (kill -9) hold whole configurations: ours are swept when
// their process has ended; those of a running process, and other files, stay.
TEST(LoadConfig, StaleTemporaryFilesAreSwept) {
  LauncherFolder l;
  platform::ProcessOptions quiet;
  quiet.stdin_mode = quiet.stdout_mode = quiet.stderr_mode = platform::Stdio::null;
  auto ended = platform::start_process({platform::path_to_utf8(l.exe()), "--help"}, quiet);
  ASSERT_TRUE(ended);
  ended->wait();
  const std::string dead = std::to_string(ended->pid());
  const std::string alive = std::to_string(platform::current_pid());
  l.write("launcher/config.json.tmp-" + dead + "-0", "{\"accounts\": [\"tokens\"]}");
  l.write("launcher/config.json.tmp-" + dead + "-3f9a0c1b2d4e5f60", "{}");
  l.write("launcher/run-state.json.tmp-" + dead + "-0123456789abcdef", "{}");
  l.write("launcher/config.json.tmp-" + alive + "-7", "mine");
  l.write("launcher/notes.tmp-" + dead + "-x", "not ours");
  ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
  std::set<std::string> left;
  for (const auto &e : fs::directory_iterator(l.dir()))
    left.insert(platform::path_to_utf8(e.path().filename()));
  EXPECT_EQ(left, (std::set<std::string>{
                      platform::path_to_utf8(l.exe().filename()), "config.json", ".modpacks",
                      "user-data", "config.json.tmp-" + alive + "-7", "notes.tmp-" + dead + "-x"}));
}

// A modpack whose name or id holds NUL cannot be a folder: it is passed over at once (the system
// would see the modpacks folder itself, and the search below it would never end).
TEST(LoadConfig, NamesHoldingNulArePassedOver) {
  for (std::string modpack :
       {R"({"id":"p","name":"\u0000","icon":""})", R"({"id":"\u0000","name":"","icon":""})",
        R"({"id":"p","name":"a\u0000b","icon":""})"}) {
    LauncherFolder l;
    l.write("launcher/config.json",
            config_with({{"modpacks", json::array({json::parse(modpack)})}}));
    l.write("launcher/.modpacks/Game/libraries/a.jar", "jar");
    l.write("launcher/.modpacks/Game/versions/1/1.jar", "jar");
    auto run = l.run({"list-instances"});
    EXPECT_EQ(run.exit_code, 0) << modpack << "\n" << run.err;
    EXPECT_NE(run.err.find("配置文件解析成功"), std::string::npos) << run.err;
    // The game folder is still found, by the second pass, as a loose folder.
    EXPECT_NE(run.out.find("\tGame\t"), std::string::npos) << run.out;
  }
}

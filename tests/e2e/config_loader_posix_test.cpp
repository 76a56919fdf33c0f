// load_config against hostile and careless surroundings that only POSIX systems have, end to end
// with the real binary: another program saving config.json in place, file modes, planted links, a
// linked config.json, FIFOs and devices where files should be, a launcher folder whose name is
// not UTF-8, an answer that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config_texts.h"
#include "platform/process.h"
#include "testkit/file_watch.h"
#include "testkit/launcher_folder.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::LauncherFolder;
using testkit::read_text;
using namespace corvane::config_test;

namespace {

unsigned mode_of(const fs::path &p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Writes `bytes` into the file in place (truncate, then write), as the other front ends save it.
void write_in_place(const fs::path &file, std::string_view bytes, bool truncate) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

} // namespace

// Another front end saves config.json by truncating and rewriting it. A run that reads it half
// written must wait for the rest instead of resetting the configuration: each round cuts the file
// at another place, lets the launcher read the half, and only then writes the rest.
TEST(LoadConfig, ConcurrentInPlaceWriterLosesNoAccount) {
  LauncherFolder l;
  const auto file = l.dir() / "config.json";
  const std::string full = config_with_accounts(3);
  for (int round = 0; round < 100; ++round) {
    write_in_place(file, full, true);
    std::size_t cut = 1 + (static_cast<std::size_t>(round) * 37) % (full.size() - 1);
    write_in_place(file, std::string_view(full).substr(0, cut), true);
    testkit::FileWatch watch(l.dir(), IN_CLOSE_NOWRITE);
    platform::ProcessOptions o;
    o.stdout_mode = platform::Stdio::pipe;
    o.stderr_mode = platform::Stdio::pipe;
    o.working_dir = l.dir();
    o.env["APPDATA"] = (l.root() / "empty-appdata").string();
    auto cli = platform::start_process({l.exe().string(), "list-accounts", "--json"}, o);
    ASSERT_TRUE(cli);
    // The launcher has read the half-written file: now the writer finishes.
    ASSERT_TRUE(watch.wait_for("config.json", IN_CLOSE_NOWRITE, 60s));
    write_in_place(file, std::string_view(full).substr(cut), false);
    std::string out, err;
    (void)cli->pump_output([&](platform::OutputStream s, std::string_view bytes) {
      (s == platform::OutputStream::out ? out : err).append(bytes);
    });
    ASSERT_EQ(cli->wait().value_or(-1), 0) << err;
    ASSERT_EQ(accounts_in_answer(out), 3u) << "round " << round << ", cut at " << cut << "\n"
                                           << err;
    ASSERT_EQ(json::parse(read_text(file))["accounts"].size(), 3u) << "round " << round;
  }
}

TEST(LoadConfig, PrivateFilesStayPrivate) {
  {
    // A new config.json holds tokens as soon as an account is added: it is made private.
    LauncherFolder l;
    ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
    EXPECT_EQ(mode_of(l.dir() / "config.json"), 0600u);
  }
  {
    // The backup of a broken private file is as private as the file.
    LauncherFolder l;
    auto path = l.write("launcher/config.json", "{\"accounts\": [{\"access_token\": \"t\"");
    ::chmod(path.c_str(), 0600);
    l.write("launcher/config.json.bak", "older backup");
    ::chmod((l.dir() / "config.json.bak").c_str(), 0644);
    ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
    EXPECT_EQ(read_text(l.dir() / "config.json.bak"), "{\"accounts\": [{\"access_token\": \"t\"");
    EXPECT_EQ(mode_of(l.dir() / "config.json.bak"), 0600u);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

// A link planted at the name of a temporary file is never written through: not at the fixed name
// the older scheme would use for this very process (the shell's pid is kept by exec), not at the
// backup's name.
TEST(LoadConfig, PlantedLinksAreNotWrittenThrough) {
  LauncherFolder l;
  auto victim = l.write("victim", "precious");
  l.write("launcher/config.json", "{");
  fs::create_symlink(victim, l.dir() / "config.json.bak");
  auto run = testkit::run_program(
      "/bin/sh",
      {"-c",
       "ln -s \"$1\" \"config.json.tmp-$$-0\" && ln -s \"$1\" \"config.json.tmp-$$-1\" && "
       "exec \"$0\" list-accounts",
       l.exe().string(), victim.string()},
      {.cwd = l.dir(), .env = {{"APPDATA", (l.root() / "empty-appdata").string()}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_text(victim), "precious");
  // The backup replaced the planted link by a file of its own.
  EXPECT_FALSE(fs::is_symlink(l.dir() / "config.json.bak"));
  EXPECT_EQ(read_text(l.dir() / "config.json.bak"), "{");
  EXPECT_NE(read_text(l.dir() / "config.json").find("\"paths\""), std::string::npos);
}

// A linked config.json stays a link; the file it names is what the save replaces.
TEST(LoadConfig, LinkedConfigurationStaysLinked) {
  LauncherFolder l;
  auto real = l.write("dotfiles/corvane/config.json", config_with_accounts(2));
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(fs::relative(real, l.dir()), l.dir() / "config.json");
  auto run = l.run({"list-accounts", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(accounts_in_answer(run.out), 2u);
  EXPECT_TRUE(fs::is_symlink(l.dir() / "config.json"));
  auto saved = json::parse(read_text(real));
  EXPECT_TRUE(saved.contains("paths"));
  EXPECT_EQ(saved["accounts"].size(), 2u);
  EXPECT_EQ(mode_of(real), 0600u);
  // No temporary file is left beside the link or the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

// Every command saves the configuration it loaded; when the file already holds those bytes it is
// left alone (same file, same date, nothing synced), and when the load repaired something it is
// replaced as before.
TEST(LoadConfig, UnchangedConfigurationIsNotRewritten) {
  LauncherFolder l;
  const auto file = l.dir() / "config.json";
  l.write("launcher/config.json", config_with_accounts(1));
  auto identity = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::pair{st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  };
  ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
  const std::string saved = read_text(file);
  ASSERT_NE(saved, config_with_accounts(1)); // the first load completed the file
  const auto first = identity();
  auto again = l.run({"list-accounts", "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(accounts_in_answer(again.out), 1u);
  EXPECT_NE(again.err.find("配置文件保存成功"), std::string::npos) << again.err;
  EXPECT_EQ(identity(), first);
  EXPECT_EQ(read_text(file), saved);

  // One byte of difference, and the file is written again.
  auto edited = json::parse(saved);
  edited["java"]["max_memory_mb"] = 4096;
  l.write("launcher/config.json", edited.dump(2));
  const auto before_edit_run = identity();
  ASSERT_EQ(l.run({"list-accounts"}).exit_code, 0);
  EXPECT_EQ(json::parse(read_text(file))["java"]["max_memory_mb"], 4096);
  EXPECT_NE(identity(), before_edit_run); // replaced through a new file
}

// What is not a regular file is never read: a FIFO would block for ever, a device never end.
TEST(LoadConfig, OnlyRegularFilesAreRead) {
  {
    LauncherFolder l;
    ASSERT_EQ(::mkfifo((l.dir() / "config.json").c_str(), 0600), 0);
    auto run = l.run({"list-instances"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.ends_with("错误: 读取配置文件失败: not a regular file\n")) << run.err;
  }
  const std::string config =
      config_with({{"launcher",
                    {{"auto_check_update", true},
                     {"show_announcements_on_startup", false},
                     {"dark_mode", true},
                     {"animations_enabled", true},
                     {"pcl2_root_dir", "PCLROOT"}}},
                   {"modpacks", {{{"id", "p"}, {"name", "P"}, {"icon", ""}}}}});
  struct Case {
    const char *what;
    std::function<void(LauncherFolder &)> plant;
  };
  const Case cases[] = {
      {"PCL.ini as a FIFO",
       [](LauncherFolder &l) {
         fs::create_directories(l.root() / "pcl/.minecraft");
         ::mkfifo((l.root() / "pcl/.minecraft/PCL.ini").c_str(), 0600);
       }},
      {"PCL.ini linked to /dev/zero",
       [](LauncherFolder &l) {
         fs::create_directories(l.root() / "pcl/.minecraft");
         fs::create_symlink("/dev/zero", l.root() / "pcl/.minecraft/PCL.ini");
       }},
      {"a modpack's metadata file as a FIFO",
       [](LauncherFolder &l) {
         fs::create_directories(l.dir() / ".modpacks/P/game/mods");
         ::mkfifo((l.dir() / ".modpacks/P/.corvane-modpack.json").c_str(), 0600);
       }},
      {"a Prism instance's mmc-pack.json as a FIFO",
       [](LauncherFolder &l) {
         l.write("appdata/PrismLauncher/instances/G/instance.cfg", "name=G\n");
         ::mkfifo((l.root() / "appdata/PrismLauncher/instances/G/mmc-pack.json").c_str(), 0600);
       }},
  };
  for (const auto &c : cases) {
    LauncherFolder l;
    std::string text = config;
    text.replace(text.find("PCLROOT"), 7, (l.root() / "pcl").string());
    l.write("launcher/config.json", text);
    c.plant(l);
    auto run = l.run({"list-instances"}, {.env = {{"APPDATA", (l.root() / "appdata").string()}}});
    EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find("配置文件解析成功"), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find("配置文件保存成功"), std::string::npos) << c.what << "\n" << run.err;
  }
}

// The launcher folder is used as the system names it, even when that name is not UTF-8.
TEST(LoadConfig, LauncherFolderWhoseNameIsNotUtf8) {
  testkit::TempDir temp;
  auto dir = temp.path() / "launcher-\xFF\xFE";
  fs::create_directories(dir / "elsewhere");
  fs::copy_file(testkit::cli_binary(), dir / "corvane-cli");
  auto run = testkit::run_program(dir / "corvane-cli", {"list-accounts"},
                                  {.cwd = dir / "elsewhere", .env = {}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "config.json"));
  EXPECT_TRUE(fs::is_directory(dir / ".modpacks"));
  // Nothing was made beside it under a lossy name.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  // The file itself stays UTF-8 text: the next run parses it.
  auto again = testkit::run_program(dir / "corvane-cli", {"list-accounts"},
                                    {.cwd = dir / "elsewhere", .env = {}});
  EXPECT_NE(again.err.find("配置文件解析成功"), std::string::npos) << again.err;
}

// An answer that cannot be written is a failed run.
TEST(Answers, UnwritableStandardOutputExitsWithOne) {
  LauncherFolder l;
  for (std::string redirect : {">/dev/full", ">&-"}) {
    auto run = testkit::run_program(
        "/bin/sh", {"-c", "exec \"$0\" list-accounts " + redirect, l.exe().string()},
        {.cwd = l.dir(), .env = {{"APPDATA", (l.root() / "empty-appdata").string()}}});
    EXPECT_EQ(run.exit_code, 1) << redirect;
    EXPECT_TRUE(run.err.ends_with("错误: 无法写入标准输出\n")) << run.err;
  }
}

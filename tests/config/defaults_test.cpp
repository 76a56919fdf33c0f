// The launcher folder and the default configuration.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/defaults.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/target.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

TEST(DefaultsTest, LauncherFolderIsTheExecutablesFolderWhateverTheWorkingFolder) {
  testkit::TempDir elsewhere;
  auto before = fs::current_path();
  fs::current_path(elsewhere.path());
  auto dir = config::resolve_launcher_dir();
  auto paths = config::default_launcher_paths();
  auto file = config::config_file_path();
  fs::current_path(before);

  auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, exe->parent_path());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, exe->parent_path() / "config.json");
  std::string l = platform::path_to_utf8(exe->parent_path());
  // The system's own separator joins them (a backslash on Windows).
  const std::string sep = platform::path_to_utf8(fs::path("/").make_preferred());
  EXPECT_EQ(paths.root_dir, l);
  EXPECT_EQ(paths.modpacks_dir, l + sep + ".modpacks");
  EXPECT_EQ(paths.user_data_dir, l + sep + "user-data");
  EXPECT_EQ(paths.config_file, l + sep + "config.json");
}

TEST(DefaultsTest, JoiningAddsNoSecondSeparatorAndKeepsTheSystemsBytes) {
  if (platform::host_target().os_name == "windows") {
    // Both separators end a folder there, and the backslash is the one added.
    for (const char *dir : {"C:\\launcher\\", "C:/launcher/"}) {
      auto paths = config::launcher_paths_in(platform::path_from_utf8(dir));
      EXPECT_EQ(paths.root_dir, dir);
      EXPECT_EQ(paths.modpacks_dir, std::string(dir) + ".modpacks");
      EXPECT_EQ(paths.config_file, std::string(dir) + "config.json");
    }
    EXPECT_EQ(config::launcher_paths_in(platform::path_from_utf8("C:\\launcher")).user_data_dir,
              "C:\\launcher\\user-data");
    // A name is UTF-16 there: a lone surrogate has no UTF-8 form and is shown as U+FFFD.
    auto odd = config::launcher_paths_in(fs::path(std::wstring(L"C:\\l") + wchar_t(0xD800)));
    EXPECT_EQ(odd.user_data_dir, "C:\\l\xEF\xBF\xBD\\user-data");
    EXPECT_EQ(config::display_launcher_paths(odd).user_data_dir, odd.user_data_dir);
    return;
  }
  auto paths = config::launcher_paths_in("/opt/launcher/");
  EXPECT_EQ(paths.root_dir, "/opt/launcher/");
  EXPECT_EQ(paths.modpacks_dir, "/opt/launcher/.modpacks");
  EXPECT_EQ(paths.config_file, "/opt/launcher/config.json");

  // A lossy form would name another folder; only the text shown or stored is decoded.
  auto odd = config::launcher_paths_in(fs::path("/opt/l\xFF"));
  EXPECT_EQ(odd.user_data_dir, "/opt/l\xFF/user-data");
  EXPECT_EQ(config::display_launcher_paths(odd).user_data_dir, "/opt/l\xEF\xBF\xBD/user-data");
}

TEST(DefaultsTest, DefaultJavaAndSettings) {
  auto java = config::default_java_config();
  // A Windows machine's usual Java; elsewhere none is configured and the search finds one.
  if (platform::host_target().os_name == "windows")
    EXPECT_EQ(java.jvm_path, "C:/Program Files/Java/jdk-17/bin/javaw.exe");
  else
    EXPECT_EQ(java.jvm_path, "");
  EXPECT_EQ(java.java_args.size(), 185u);
  EXPECT_EQ(java.max_memory_mb, 4096u);
  EXPECT_FALSE(java.auto_memory);

  auto c = config::default_app_config();
  EXPECT_EQ(c.launcher.skin, "default");
  EXPECT_EQ(c.launcher.modpack_update_strategy, "balanced");
  EXPECT_FALSE(c.selected_instance_id);
  EXPECT_FALSE(c.selected_account.id);
  EXPECT_EQ(c.selected_account.type, config::AccountType::official);
}

TEST(DefaultsTest, ReplacingPathsPutsTheDefaultsBack) {
  config::LauncherPaths stored{"D:\\old", "D:\\old\\.modpacks", "x", "y"};
  config::replace_with_default_paths(stored);
  auto expected = config::default_launcher_paths();
  EXPECT_EQ(stored.root_dir, expected.root_dir);
  EXPECT_EQ(stored.config_file, expected.config_file);
}

} // namespace

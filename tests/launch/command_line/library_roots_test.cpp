// Library roots: the PCL2 and Prism shared folders of a configuration, and the lookup of a library
// file across the game folder and those roots, over real folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "launch/command_line/library_roots.h"
#include "platform/path_text.h"
#include "testkit/path_text.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "util/paths.h"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::launch;

namespace {

using testkit::ScopedEnv;

// Each test builds real folders in a temporary directory and compares the lookup's answers with
// paths joined by hand. The first turns settings and APPDATA into an ordered list of roots, and
// the next two pass such a list to the lookup directly. The last stores a list and then calls the
// lookup without one, so that list is state that outlives a call and has to be emptied at the end.
const std::string lib = "org/ow2/asm/asm/9.3/asm-9.3.jar";

} // namespace

TEST(LibraryRoots, PclThenPrismEachOnlyWhenAFolder) {
  testkit::TempDir t;
  const auto root = t.path();
  fs::create_directories(root / "pcl/.minecraft/libraries");
  fs::create_directories(root / "launcher/.minecraft/libraries");
  fs::create_directories(root / "prism/libraries");
  fs::create_directories(root / "appdata/PrismLauncher/libraries");
  fs::create_directories(root / "empty-appdata");
  // A plain file sits where the libraries folder would be, so a check for mere existence would
  // wrongly list this root.
  t.write("filepcl/.minecraft/libraries", "not a folder");
  struct Case {
    const char *what;
    std::string pcl2_setting;
    std::string prism_setting;
    std::optional<std::string> appdata;
    std::vector<fs::path> roots;
  };
  // A PCL2 setting gains ".minecraft/libraries", a Prism setting only "libraries", and blanks
  // around a setting are dropped. A setting that is not blank gets no fallback: "nowhere" gives no
  // PCL2 root although the launcher folder has one.
  const std::vector<Case> cases = {
      {"both settings",
       (root / "pcl").string(),
       "  " + (root / "prism").string() + " ",
       std::nullopt,
       {root / "pcl/.minecraft/libraries", root / "prism/libraries"}},
      {"blank PCL2 setting falls back to the launcher folder",
       " \t ",
       "",
       std::nullopt,
       {root / "launcher/.minecraft/libraries"}},
      {"Prism from APPDATA",
       (root / "pcl").string(),
       "",
       (root / "appdata").string(),
       {root / "pcl/.minecraft/libraries", root / "appdata/PrismLauncher/libraries"}},
      {"APPDATA without Prism",
       (root / "nowhere").string(),
       "",
       (root / "empty-appdata").string(),
       {}},
      {"a file where the folder should be",
       (root / "filepcl").string(),
       (root / "missing").string(),
       std::nullopt,
       {}},
  };
  for (const auto &c : cases) {
    // Set before library_roots_of runs, because an empty Prism setting takes its root from here:
    // "appdata" gives "appdata/PrismLauncher/libraries".
    ScopedEnv appdata("APPDATA", c.appdata);
    auto config = config::default_app_config();
    config.paths.root_dir = (root / "launcher").string();
    config.launcher.pcl2_root_dir = c.pcl2_setting;
    config.launcher.prism_root_dir = c.prism_setting;
    // Comparing whole vectors checks the order as well, and the order decides which copy of a
    // library wins.
    EXPECT_EQ(library_roots_of(config), c.roots) << c.what;
  }
}

TEST(ResolveLibraryFile, GameFolderFirstThenSharedRootsThenTheDownloadPlace) {
  testkit::TempDir t;
  const auto game = t.path() / "game";
  // These are library folders themselves: a library path is joined straight onto them, while the
  // game folder has "libraries" in between.
  const std::vector<fs::path> roots = {t.path() / "pcl", t.path() / "prism"};
  fs::create_directories(game / "libraries");
  for (const auto &r : roots)
    fs::create_directories(r);

  // Nowhere: the place a download will put it, not present.
  EXPECT_EQ(resolve_library_file(game, lib, roots), game / "libraries" / lib);
  // A resolved path does not prove that the file exists; only this call tells the two apart.
  EXPECT_FALSE(library_file_present(game, lib, roots));

  // Only in Prism: found there.
  t.write("prism/" + lib, "jar");
  EXPECT_EQ(resolve_library_file(game, lib, roots), roots[1] / lib);
  EXPECT_TRUE(library_file_present(game, lib, roots));

  // PCL2 comes before Prism.
  t.write("pcl/" + lib, "jar");
  // The Prism copy is still there, so only the order of the roots can give this answer.
  EXPECT_EQ(resolve_library_file(game, lib, roots), roots[0] / lib);

  // After its download into the game folder, the game folder's copy is taken.
  t.write("game/libraries/" + lib, "jar");
  EXPECT_EQ(resolve_library_file(game, lib, roots), game / "libraries" / lib);

  // A folder of that name is not a file.
  fs::create_directories(game / "libraries/g/a/1/a-1.jar");
  EXPECT_FALSE(library_file_present(game, "g/a/1/a-1.jar", roots));

  // With no roots at all, every lookup gives the game folder's place.
  EXPECT_EQ(resolve_library_file(game, "x/y.jar", {}), game / "libraries/x/y.jar");
}

TEST(ResolveLibraryFile, PathsThatLeaveTheLibrariesFolderAreNeverFound) {
  testkit::TempDir t;
  const auto game = t.path() / "game";
  t.write("secret.jar", "x");
  // From "shared", "../secret.jar" names the first decoy; from "game/libraries" it names this one.
  // A lookup that merely joined the paths could therefore reach a real file outside its root.
  t.write("game/secret.jar", "x");
  const std::vector<fs::path> roots = {t.path() / "shared"};
  t.write("shared/ok.jar", "x");
  for (const char *p : {"../secret.jar", "../../secret.jar", "/etc/passwd", "a/../../secret.jar",
                        "", "a//b.jar", "C:/x.jar", "..\\secret.jar"}) {
    EXPECT_FALSE(library_file_present(game, p, roots)) << p;
    auto resolved = resolve_library_file(game, p, roots);
    EXPECT_EQ(resolved, game / "libraries") << p; // names the folder, never a file outside
  }
  // An ordinary relative path is still found through the same list, so the refusals above do not
  // come from an unusable root.
  EXPECT_TRUE(library_file_present(game, "ok.jar", roots));
}

TEST(SharedLibraryRoots, StoredListServesEveryLookupAndTheClasspathWalk) {
  testkit::TempDir t;
  const auto game = t.path() / "game";
  t.write("prism/libraries/b/b.jar", "x");
  store_shared_library_roots({t.path() / "prism/libraries"});
  EXPECT_EQ(shared_library_roots(), std::vector<fs::path>{t.path() / "prism/libraries"});
  EXPECT_TRUE(library_file_present(game, "b/b.jar"));
  EXPECT_EQ(resolve_library_file(game, "b/b.jar"), t.path() / "prism/libraries/b/b.jar");

  std::vector<loaders::Library> libraries = {
      {"a", std::nullopt, "a/a.jar", std::nullopt, std::nullopt},
      {"nopath", "https://x", std::nullopt, std::nullopt, std::nullopt},
      {"b", std::nullopt, "b/b.jar", std::nullopt, std::nullopt},
  };
  // The walk keeps the order of the libraries and passes over the one without a path. "a/a.jar"
  // exists nowhere, yet it still yields its place in the game folder, so a missing file is not
  // dropped.
  ResolvedLibraryWalk walk{libraries, game};
  std::vector<std::string> texts;
  while (auto text = next_resolved_library_path(walk))
    texts.push_back(*text);
  EXPECT_EQ(testkit::slashed(texts),
            testkit::slashed(std::vector<std::string>{
                platform::path_to_utf8(game / "libraries/a/a.jar"),
                platform::path_to_utf8(t.path() / "prism/libraries/b/b.jar")}));
  // Without this, later lookups in the same process that pass no roots would still search this
  // test's temporary folder. A failed EXPECT does not leave the test, so the reset is reached even
  // then.
  store_shared_library_roots({});
}

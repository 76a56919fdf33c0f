// The local mirror's worlds (tools/mirror) with the fake installer and the demo game's bootstrap
// stand-in, together on purpose: the mirror's installer-made loaders, run with the machine's java
// as the launcher runs them: the fake installer writes exactly the client outputs its install
// profile names (and fails where a real one fails: a processor's library missing), and the
// bootstrap stand-in starts the game only from a class path a real loader's bootstrap could take.
// POSIX: the programs run here.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "platform/process.h"
#include "testkit/demo_game.h"
#include "testkit/mirror.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "util/files.h"
#include "util/paths.h"

namespace corvane::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Installer {
  const char *route; // below the mirror's address
  const char *flag;
  std::vector<std::string> outputs; // what a client install writes, below the game folder
};

const Installer kNeoForge21{
    "/neoforge-maven/releases/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-installer.jar",
    "--install-client",
    {"versions/neoforge-21.1.248/neoforge-21.1.248.json",
     "libraries/net/neoforged/neoform/1.21.1-20240808.144430/"
     "neoform-1.21.1-20240808.144430-mappings.txt",
     "libraries/net/minecraft/client/1.21.1-20240808.144430/"
     "client-1.21.1-20240808.144430-mappings.txt",
     "libraries/net/neoforged/neoform/1.21.1-20240808.144430/"
     "neoform-1.21.1-20240808.144430-mappings-merged.txt",
     "libraries/net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-slim.jar",
     "libraries/net/minecraft/client/1.21.1-20240808.144430/"
     "client-1.21.1-20240808.144430-extra.jar",
     "libraries/net/minecraft/client/1.21.1-20240808.144430/client-1.21.1-20240808.144430-srg.jar",
     "libraries/net/neoforged/neoforge/21.1.248/neoforge-21.1.248-client.jar"}};

const Installer kForge{
    "/forge-maven/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar",
    "--installClient",
    {"versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json",
     "libraries/de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
     "mcp_config-1.20.1-20230612.114412-mappings.txt",
     "libraries/net/minecraft/client/1.20.1-20230612.114412/"
     "client-1.20.1-20230612.114412-mappings.txt",
     "libraries/de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/"
     "mcp_config-1.20.1-20230612.114412-mappings-merged.txt",
     "libraries/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-slim.jar",
     "libraries/net/minecraft/client/1.20.1-20230612.114412/"
     "client-1.20.1-20230612.114412-extra.jar",
     "libraries/net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-srg.jar",
     "libraries/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar"}};

// Every file below `root`, relative and '/'-separated.
std::set<std::string> files_below(const fs::path &root) {
  std::set<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

class LoaderWorld : public ::testing::Test {
protected:
  void SetUp() override {
    mirror_.emplace(dir_.path() / "mirror", testkit::MirrorOptions{.assets = 2, .libraries = 2});
  }

  fs::path installer_file(const Installer &installer) const {
    return mirror_->www() / (installer.route + 1);
  }

  json document(const Installer &installer, const char *entry) const {
    auto zip = archive::ZipReader::open(installer_file(installer));
    EXPECT_TRUE(zip);
    if (!zip) return {};
    auto text = zip->read(entry);
    EXPECT_TRUE(text);
    return text ? json::parse(*text) : json{};
  }

  // Where the mirror serves a library whose document names a real repository's address.
  fs::path served(const std::string &url) const {
    for (const auto &[address, route] :
         {std::pair{"https://maven.neoforged.net/releases/", "neoforge-maven/releases/"},
          std::pair{"https://maven.minecraftforge.net/", "forge-maven/"},
          std::pair{"https://libraries.minecraft.net/", "libraries/"}})
      if (url.starts_with(address)) return mirror_->www() / route / url.substr(strlen(address));
    ADD_FAILURE() << "not a repository of the mirror: " << url;
    return {};
  }

  // The game folder as the launcher leaves it for the installer: its profile stub, and every
  // library of the install profile and of the version document fetched.
  fs::path prepare(const Installer &installer, const std::string &name) {
    const fs::path g = dir_.path() / name;
    fs::create_directories(g);
    EXPECT_TRUE(util::write_file_atomic(g / "launcher_profiles.json", "{}"));
    for (const char *entry : {"install_profile.json", "version.json"}) {
      const json doc = document(installer, entry);
      for (const auto &library : doc["libraries"]) {
        const auto &artifact = library["downloads"]["artifact"];
        const fs::path target = g / "libraries" / artifact["path"].get<std::string>();
        fs::create_directories(target.parent_path());
        fs::copy_file(served(artifact["url"]), target, fs::copy_options::overwrite_existing);
      }
    }
    return g;
  }

  platform::CapturedRun run_installer(const Installer &installer, const fs::path &g) {
    auto run = platform::run_captured(
        {"java", "-jar", installer_file(installer).string(), installer.flag, g.string()});
    EXPECT_TRUE(run) << run.error().message();
    return run ? *run : platform::CapturedRun{};
  }

  testkit::TempDir dir_;
  std::optional<testkit::Mirror> mirror_;
};

TEST_F(LoaderWorld, TheFakeInstallerWritesExactlyTheClientOutputsOfItsProfile) {
  for (const Installer *installer : {&kNeoForge21, &kForge}) {
    SCOPED_TRACE(installer->route);
    const fs::path g = prepare(*installer, installer == &kForge ? "forge" : "neoforge");
    const auto before = files_below(g);
    auto run = run_installer(*installer, g);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::set<std::string> written;
    for (const auto &file : files_below(g))
      if (!before.contains(file)) written.insert(file);
    EXPECT_EQ(written, std::set<std::string>(installer->outputs.begin(), installer->outputs.end()));
    for (const auto &file : installer->outputs)
      EXPECT_GT(fs::file_size(g / file), 0u) << file;
    // The patched client is the game's classes as the loader's "minecraft" module.
    auto patched = archive::ZipReader::open(g / installer->outputs.back());
    ASSERT_TRUE(patched);
    EXPECT_NE(patched->find("net/minecraft/client/main/Main.class"), nullptr);
    auto manifest = patched->read("META-INF/MANIFEST.MF");
    ASSERT_TRUE(manifest);
    EXPECT_NE(manifest->find("Automatic-Module-Name: minecraft"), std::string::npos);
    // The version document is the installer's own.
    EXPECT_EQ(json::parse(util::read_file(g / installer->outputs.front()).value()),
              document(*installer, "version.json"));

    // A processor's library missing stops it, as it stops a real installer: nothing of that
    // processor is written.
    fs::remove(g / installer->outputs.back());
    const std::string renamer = installer == &kForge
                                    ? "net/minecraftforge/ForgeAutoRenamingTool/0.1.22/"
                                      "ForgeAutoRenamingTool-0.1.22-all.jar"
                                    : "net/neoforged/AutoRenamingTool/2.0.3/"
                                      "AutoRenamingTool-2.0.3-all.jar";
    fs::remove(g / "libraries" / renamer);
    auto failed = run_installer(*installer, g);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "fake installer: missing library " + (g / "libraries" / renamer).string() +
                              "\n");
    EXPECT_FALSE(fs::exists(g / installer->outputs.back()));
  }
}

TEST_F(LoaderWorld, TheBootstrapStandInStartsTheGameOnlyFromASoundClassPath) {
  const fs::path g = prepare(kNeoForge21, "neoforge");
  ASSERT_EQ(run_installer(kNeoForge21, g).exit_code, 0);
  const json version = document(kNeoForge21, "version.json");
  const fs::path libraries = g / "libraries";
  // The client JAR under the version's name, as the launch puts it last on the class path.
  fs::copy_file(testkit::demo_game_jar(), g / "Pack.jar");

  auto substituted = [&](std::string text, const std::string &name) {
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"${library_directory}", libraries.string()},
          {"${classpath_separator}", ":"},
          {"${version_name}", name}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  // The version document's libraries, then `more`, then the client JAR.
  auto command = [&](const std::vector<std::string> &more, const std::string &ignored_name) {
    std::vector<std::string> argv{"java"};
    for (const auto &a : version["arguments"]["jvm"])
      argv.push_back(substituted(a.get<std::string>(), ignored_name));
    std::string class_path;
    auto add = [&](const fs::path &jar) {
      class_path += (class_path.empty() ? "" : ":") + jar.string();
    };
    for (const auto &library : version["libraries"])
      add(libraries / library["downloads"]["artifact"]["path"].get<std::string>());
    for (const auto &path : more)
      add(libraries / path);
    add(g / "Pack.jar");
    argv.insert(argv.end(), {"-cp", class_path, version["mainClass"].get<std::string>()});
    for (const auto &a : version["arguments"]["game"])
      argv.push_back(a.get<std::string>());
    return argv;
  };

  auto sound = platform::run_captured(command({}, "Pack"));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->exit_code, 0) << sound->out << sound->err;
  auto lines = testkit::lines_of(sound->out);
  ASSERT_GE(lines.size(), 3u) << sound->out;
  EXPECT_TRUE(lines[0].starts_with("bootstrap: service layer ")) << sound->out;
  // The module path's modules are the boot layer's, the client JAR is ignored.
  EXPECT_EQ(lines[0].find("org.objectweb.asm"), std::string::npos) << sound->out;
  EXPECT_EQ(lines[0].find("Pack"), std::string::npos) << sound->out;
  EXPECT_EQ(lines[1], "bootstrap: game layer minecraft");
  EXPECT_EQ(lines[2], "demo-game: started");

  // The JVM names the two modules that hold one package in an order of its own.
  struct Case {
    const char *what;
    std::vector<std::string> more;
    std::string ignored_name;
    std::vector<std::string> named; // what the error names
  } cases[] = {
      {"a fat JAR that holds ASM",
       {"net/neoforged/AutoRenamingTool/2.0.3/AutoRenamingTool-2.0.3-all.jar"},
       "Pack",
       {"net.neoforged.art", "org.objectweb.asm"}},
      {"a fat JAR that holds Guava",
       {"net/neoforged/installertools/binarypatcher/2.1.2/binarypatcher-2.1.2-fatjar.jar"},
       "Pack",
       {"net.neoforged.binarypatcher", "com.google.common", "package com.google.common.base"}},
      {"the client JAR as a module", {}, "Other", {"Module minecraft contains package ", "Pack"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto run = platform::run_captured(command(c.more, c.ignored_name));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_TRUE(run->err.starts_with("java.lang.module.ResolutionException: ")) << run->err;
    for (const auto &name : c.named)
      EXPECT_NE(run->err.find(name), std::string::npos) << name << " in " << run->err;
    EXPECT_EQ(run->out.find("demo-game: started"), std::string::npos) << run->out;
  }

  const fs::path srg = libraries / "net/minecraft/client/1.21.1-20240808.144430/"
                                   "client-1.21.1-20240808.144430-srg.jar";
  fs::remove(srg);
  auto missing = platform::run_captured(command({}, "Pack"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->err, "bootstrap: missing game file " + srg.string() + "\n");
}

} // namespace
} // namespace corvane::launch

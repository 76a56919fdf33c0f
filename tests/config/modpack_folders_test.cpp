// The modpack-folder listing and the identity files it reads and writes.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "config/modpack_folders.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::config;
using corvane::testkit::read_text;
using corvane::testkit::TempDir;

// Lists the folders below a modpacks folder, compares id, name and icon, and then looks at the
// identity files left behind. A usable identity file supplies these values; otherwise the folder
// is matched to a configured modpack or through an instance inside it, and failing that gets a
// local: id made from its name. A match is written back, which lets a later listing know the
// folder with nothing configured.
TEST(ModpackFolders, ListingReadsWritesAndSkips) {
  TempDir t;
  auto m = t.path();
  auto meta = [&](const std::string &folder, const std::string &text) {
    t.write(folder + "/.corvane-modpack.json", text);
  };
  // Each spelling holds a valid identity file and still none is listed: the name logs is skipped
  // whatever its case.
  for (auto logs : {"logs", "Logs", "LOGS"})
    meta(logs, R"({"id":"x","name":"x"})");
  // A numeric id is turned into text, "42".
  meta("Numbered", R"({"id":42,"name":"Forty-two","icon":"i.png"})");
  meta("BlankId", R"({"id":" ","name":""})");
  meta("ArrayForm", R"(["arr","Array"])");
  fs::create_directories(m / "My_Pack/inst/mods");          // matches modpack "My:Pack"
  fs::create_directories(m / "Nothing/notes");              // no game folder inside
  fs::create_directories(m / "ByInstance/world1/config");   // matched through an instance
  fs::create_directories(m / "Itself/mods");                // a game folder, unmatched
  meta("Invalid", R"({"id":"dup","id":"dup","name":"n"})"); // duplicate key: invalid
  fs::create_directories(m / "Invalid/mods");

  // The blanks around the name do not prevent the match: trimmed and sanitised, " My:Pack "
  // becomes My_Pack. The listing returns the configured text as it stands; the written file holds
  // it trimmed.
  std::vector<Modpack> modpacks = {{"mp1", " My:Pack ", " icon "}};
  Instance world;
  world.instance_name = "world1";
  world.name = "World Pack";
  world.modpack_id = "abc";
  std::vector<Instance> instances = {world};
  auto before = std::chrono::system_clock::now();
  auto folders = list_modpack_folders(m, modpacks, instances);

  std::vector<std::string> got;
  for (const auto &f : folders)
    got.push_back(f.path.filename().string() + "|" + f.id + "|" + f.name + "|" + f.icon);
  EXPECT_EQ(
      got, (std::vector<std::string>{"ArrayForm|arr|Array|", "BlankId|local:BlankId|BlankId|",
                                     "ByInstance|abc|World Pack|", "Invalid|local:Invalid|Invalid|",
                                     "Itself|local:Itself|Itself|", "My_Pack|mp1| My:Pack | icon ",
                                     "Numbered|42|Forty-two|i.png"}));

  // Written for the folders matched to a modpack, trimmed; left alone otherwise.
  auto written = nlohmann::json::parse(read_text(m / "My_Pack/.corvane-modpack.json"));
  EXPECT_EQ(written["id"], "mp1");
  EXPECT_EQ(written["name"], "My:Pack");
  EXPECT_EQ(written["icon"], "icon");
  EXPECT_EQ(written["folder_name"], "My_Pack");
  auto stamp = written["updated_at"].get<std::int64_t>();
  // The start time is cut to whole seconds, so a stamp from the same second passes.
  EXPECT_GE(stamp,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  // abc is no configured modpack; the match through world1 is enough for the file to be written.
  EXPECT_EQ(nlohmann::json::parse(read_text(m / "ByInstance/.corvane-modpack.json"))["id"], "abc");
  EXPECT_EQ(read_text(m / "BlankId/.corvane-modpack.json"), R"({"id":" ","name":""})");
  EXPECT_FALSE(fs::exists(m / "Itself/.corvane-modpack.json"));
  EXPECT_FALSE(fs::exists(m / "Nothing/.corvane-modpack.json"));

  // The next listing reads the written file back, even without the modpack configured.
  auto again = list_modpack_folders(m, {}, {});
  auto my_pack = std::find_if(again.begin(), again.end(),
                              [](const ModpackFolder &f) { return f.id == "mp1"; });
  ASSERT_NE(my_pack, again.end());
  EXPECT_EQ(my_pack->name, "My:Pack");
}

TEST(ModpackFolders, UnwritableFolderIsStillListed) {
  TempDir t;
  fs::create_directories(t.path() / "Pack/inst/mods");
  // A folder where the identity file would go.
  fs::create_directories(t.path() / "Pack/.corvane-modpack.json");
  // The identity cannot be written over a folder of that name. The failed write must not cost the
  // entry, and the folder must stay.
  auto folders = list_modpack_folders(t.path(), {{"p", "Pack", ""}}, {});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].id, "p");
  EXPECT_TRUE(fs::is_directory(t.path() / "Pack/.corvane-modpack.json"));
}

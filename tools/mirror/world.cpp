// Generation of the mirror's world. Every document is built from the files it names, so each
// SHA-1 and size in it is the one of the bytes served.
#include "mirror/world.h"

#include "mirror/java_world.h"
#include "mirror/loader_world.h"
#include "mirror/world_writer.h"

#include "archive/zip_writer.h"
#include "util/files.h"
#include "util/sha1.h"

namespace corvane::mirror {

namespace fs = std::filesystem;

namespace {

// Fills a folder with game, loader and installer files that can be served under their own paths.
// generate_world empties the folder, then passes one Writer through the write steps; they put
// files and use the URLs they get back in the documents that refer to them. Hashed files therefore
// come before the documents that name them, and the manifest closes the release. write_release
// also hands out the file list and the client bytes, so it runs before the steps that take the
// client. The first failure ends the run with a text for the console.
constexpr std::string_view kTime = "2023-06-12T13:25:51+00:00";

// Repeats a line that carries the index, so assets of different index get different bytes and
// hashes unless size is 0. Index 0 gives a line of 23 bytes: for 2048 bytes the loop appends it 90
// times, to 2070, and the resize drops the last 22.
std::string asset_bytes(std::size_t index, std::size_t size) {
  std::string line = "corvane mirror asset " + std::to_string(index) + "\n";
  std::string out;
  out.reserve(size + line.size());
  while (out.size() < size)
    out += line;
  // A size below one line is not cut, since that could remove the index and make assets equal:
  // size 10 still gives the whole 23-byte line. The caller therefore records the length of the
  // result, not the size it asked for.
  if (size >= line.size()) out.resize(size);
  return out;
}

// One download of the game. write_release adds an entry only after its put has succeeded, and
// files_tsv turns the list into text.
struct GameFile {
  std::string url;
  std::string sha1;
  std::size_t size;
  std::string target; // below the game folder
};

// One line per file with four tab-separated fields and no header. Nothing is escaped, so a URL or
// target must not hold a tab or line break.
std::string files_tsv(const std::vector<GameFile> &files) {
  std::string out;
  for (const auto &f : files)
    out += f.url + "\t" + f.sha1 + "\t" + std::to_string(f.size) + "\t" + f.target + "\n";
  return out;
}

// The game release: libraries, natives, assets, client, its document and the manifest.
std::expected<void, std::string> write_release(Writer &w, const WorldOptions &options,
                                               std::vector<GameFile> &files, std::string &client) {
  const std::string release(kReleaseId);
  Json libraries = Json::array();
  // Serves one JAR and records it twice: in libraries for the version document and in files for
  // the list. com.corvane.mirror:lib0:1.0 gets the path com/corvane/mirror/lib0/1.0/lib0-1.0.jar,
  // used below the service prefix, in the artifact entry and below libraries/ in the game folder.
  // The calls have to come before libraries is copied into the document.
  auto add_library = [&](const std::string &name, std::optional<Json> rules,
                         std::string_view bytes) -> std::expected<void, std::string> {
    const std::string path = maven_path(name);
    auto url = w.put_maven(kLibrariesPrefix, path, bytes);
    if (!url) return std::unexpected(url.error());
    Json entry{{"downloads", {{"artifact", artifact(path, *url, bytes)}}}, {"name", name}};
    if (rules) entry["rules"] = *rules;
    libraries.push_back(std::move(entry));
    files.push_back({*url, util::sha1_hex(bytes), bytes.size(), "libraries/" + path});
    return {};
  };

  JarShape plain;
  plain.padding = options.library_size;
  for (std::size_t i = 0; i < options.library_count; ++i) {
    const std::string name = "com.corvane.mirror:lib" + std::to_string(i) + ":1.0";
    auto jar = small_jar("lib" + std::to_string(i), plain);
    if (!jar) return std::unexpected(jar.error());
    if (auto added = add_library(name, std::nullopt, *jar); !added) return added;
  }
  auto lwjgl = small_jar("lwjgl");
  if (!lwjgl) return std::unexpected(lwjgl.error());
  if (auto added = add_library("org.lwjgl:lwjgl:3.3.1", std::nullopt, *lwjgl); !added) return added;

  // The native archives of the current layout, as the real documents list them: one library
  // entry per system, each with its os rule. The Linux one holds the demo game's JNI library.
  std::string so_bytes = "corvane mirror native library (not built)\n";
  if (options.native_library) {
    auto read = util::read_file(*options.native_library);
    if (!read)
      return std::unexpected("cannot read the native library " + options.native_library->string() +
                             ": " + read.error().message());
    // This has to happen before the natives array is built: its string_view points into so_bytes
    // and could dangle if the string were replaced afterwards.
    so_bytes = std::move(*read);
  }
  const struct {
    const char *os;
    const char *entry;
    std::string_view bytes;
  } natives[] = {
      {"linux", "linux/x64/org/lwjgl/libcorvane_demo_native.so", so_bytes},
      {"windows", "windows/x64/org/lwjgl/lwjgl.dll", "corvane mirror native library\n"},
  };
  // Both archives are made on any host, and the os rules leave the choice to the launcher. The
  // classifier becomes part of the file name: natives-linux gives lwjgl-3.3.1-natives-linux.jar
  // beside the plain lwjgl-3.3.1.jar.
  for (const auto &n : natives) {
    archive::ZipWriter native;
    if (!native.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n") ||
        !native.add(n.entry, n.bytes))
      return std::unexpected("cannot build the native archive");
    auto native_bytes = native.finish();
    if (!native_bytes) return std::unexpected("cannot build the native archive");
    // In this rule format a system that matches no rule is refused, so allowing one system is
    // enough to exclude the others.
    Json only = Json::array({Json{{"action", "allow"}, {"os", {{"name", n.os}}}}});
    if (auto added = add_library("org.lwjgl:lwjgl:3.3.1:natives-" + std::string(n.os), only,
                                 *native_bytes);
        !added)
      return added;
  }

  // Assets and their index.
  Json objects = Json::object();
  // Summed from the real lengths, so that totalSize agrees with the size fields of the index: 20
  // objects of 2048 bytes make 40960.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < options.asset_count; ++i) {
    const std::string bytes = asset_bytes(i, options.asset_size);
    const std::string hash = util::sha1_hex(bytes);
    // Objects are addressed by content: a hash that starts with ab is served under ab/ and stored
    // under assets/objects/ab/. The readable name exists only as a key of the index.
    auto url = w.put(std::string(kAssetsPrefix) + "/" + hash.substr(0, 2) + "/" + hash, bytes);
    if (!url) return std::unexpected(url.error());
    objects["minecraft/corvane/object" + std::to_string(i) + ".bin"] = {{"hash", hash},
                                                                        {"size", bytes.size()}};
    files.push_back({*url, hash, bytes.size(), "assets/objects/" + hash.substr(0, 2) + "/" + hash});
    total += bytes.size();
  }
  // Serialised once, because the hash, the size and the served bytes all have to come from the
  // same string; a dump with other spacing would not match the recorded SHA-1. The hash is part of
  // the URL too, so the objects must be complete by now.
  const std::string index = Json{{"objects", objects}}.dump();
  const std::string index_sha = util::sha1_hex(index);
  auto index_url = w.put(std::string(kMetaPrefix) + "/v1/packages/" + index_sha + "/" +
                             std::string(kAssetIndexId) + ".json",
                         index);
  if (!index_url) return std::unexpected(index_url.error());

  // The client JAR.
  if (options.client_jar) {
    auto read = util::read_file(*options.client_jar);
    if (!read)
      return std::unexpected("cannot read the client JAR " + options.client_jar->string() + ": " +
                             read.error().message());
    // The bytes go to the caller's string and not to a local one, because write_neoforge serves
    // them again as a library.
    client = std::move(*read);
  } else {
    auto jar = small_jar("client");
    if (!jar) return std::unexpected(jar.error());
    client = std::move(*jar);
  }
  const std::string client_sha = util::sha1_hex(client);
  auto client_url =
      w.put(std::string(kMetaPrefix) + "/v1/objects/" + client_sha + "/client.jar", client);
  if (!client_url) return std::unexpected(client_url.error());
  files.push_back({*client_url, client_sha, client.size(), release + ".jar"});

  // The client's logging configuration, as the real documents name it: a log4j2 file the game
  // reads through the JVM argument below.
  const std::string log_config =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Configuration status=\"WARN\">\n"
      "  <Appenders>\n"
      "    <Console name=\"SysOut\" target=\"SYSTEM_OUT\">\n"
      "      <PatternLayout pattern=\"[%d{HH:mm:ss}] [%t/%level]: %msg{nolookups}%n\"/>\n"
      "    </Console>\n"
      "  </Appenders>\n"
      "  <Loggers>\n"
      "    <Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root>\n"
      "  </Loggers>\n"
      "</Configuration>\n";
  const std::string log_config_id = "client-1.12.xml";
  const std::string log_config_sha = util::sha1_hex(log_config);
  // The id doubles as the file name, both in the URL and below assets/log_configs/. The ${path} of
  // the logging argument stands for the local copy of this file.
  auto log_config_url = w.put(
      std::string(kMetaPrefix) + "/v1/objects/" + log_config_sha + "/" + log_config_id, log_config);
  if (!log_config_url) return std::unexpected(log_config_url.error());
  files.push_back(
      {*log_config_url, log_config_sha, log_config.size(), "assets/log_configs/" + log_config_id});

  Json game =
      Json::array({"--username",    "${auth_player_name}",  "--version",   "${version_name}",
                   "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
                   "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
                   "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
                   "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
                   "--versionType", "${version_type}"});
  // A conditional argument is an object with rules and a value, while the unconditional ones are
  // plain strings, so a reader of the list has to handle both forms. This one applies only when
  // the launcher turns on the is_demo_user feature.
  game.push_back(Json{
      {"rules", Json::array({Json{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
      {"value", "--demo"}});
  Json jvm = Json::array();
  jvm.push_back(Json{{"rules", Json::array({Json{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
                     {"value", Json::array({"-XstartOnFirstThread"})}});
  for (const char *a :
       {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})
    jvm.push_back(a);

  // Holds copies of the values above, so later changes to libraries or jvm would not show in it.
  // The id and javaVersion set here are only a start: the loop below sets them anew before each
  // dump.
  Json document{
      {"arguments", {{"game", game}, {"jvm", jvm}}},
      {"assetIndex",
       {{"id", kAssetIndexId},
        {"sha1", index_sha},
        {"size", index.size()},
        {"totalSize", total},
        {"url", *index_url}}},
      {"assets", kAssetIndexId},
      {"complianceLevel", 1},
      {"downloads",
       {{"client", {{"sha1", client_sha}, {"size", client.size()}, {"url", *client_url}}}}},
      {"id", release},
      {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
      {"libraries", libraries},
      {"logging",
       {{"client",
         {{"argument", "-Dlog4j.configurationFile=${path}"},
          {"file",
           {{"id", log_config_id},
            {"sha1", log_config_sha},
            {"size", log_config.size()},
            {"url", *log_config_url}}},
          {"type", "log4j2-xml"}}}}},
      {"mainClass", options.main_class},
      {"minimumLauncherVersion", 21},
      {"releaseTime", kTime},
      {"time", kTime},
      {"type", "release"}};
  // The later release shares everything but its id and Java: the NeoForge 21 side builds on it.
  Json versions = Json::array();
  // The later release comes first, so versions lists 1.21.1 before 1.20.1. Both rounds change the
  // same document object and hash its text after the change: the two texts differ in id and Java
  // version and so get a hash and URL of their own, while the libraries, assets and client they
  // name are the same files.
  for (const auto &[id, java] : {std::pair{kLaterReleaseId, 21}, std::pair{kReleaseId, 17}}) {
    document["id"] = id;
    // Java 21 selects java-runtime-delta and every other number java-runtime-gamma, so a release
    // with a further Java version needs its own case here.
    document["javaVersion"] = {{"component", java == 21 ? "java-runtime-delta" : "java-runtime-gamma"},
                               {"majorVersion", java}};
    const std::string document_text = document.dump(2);
    const std::string document_sha = util::sha1_hex(document_text);
    auto document_url = w.put(std::string(kMetaPrefix) + "/v1/packages/" + document_sha + "/" +
                                  std::string(id) + ".json",
                              document_text);
    if (!document_url) return std::unexpected(document_url.error());
    versions.push_back(Json{{"id", id},
                            {"type", "release"},
                            {"url", *document_url},
                            {"time", kTime},
                            {"releaseTime", kTime},
                            {"sha1", document_sha},
                            {"complianceLevel", 1}});
  }
  // The latest is the world's main release, which most of its users launch.
  Json manifest{{"latest", {{"release", release}, {"snapshot", release}}}, {"versions", versions}};
  // Comes last because it records the URL and SHA-1 of each version document, which in turn
  // records the hashes of the files it names. Its own route is fixed and holds no hash, as this is
  // where a launcher starts.
  auto put_manifest =
      w.put(std::string(kMetaPrefix) + "/mc/game/version_manifest_v2.json", manifest.dump(2));
  if (!put_manifest) return std::unexpected(put_manifest.error());
  return {};
}

// Fabric and Quilt: their profile routes and Maven artifacts. The profiles start the demo game,
// so a loader launch runs the same program as a vanilla one.
std::expected<void, std::string> write_loaders(Writer &w, const WorldOptions &options) {
  const std::string release(kReleaseId);
  // Returns the short form of a library entry: a name and the root of a repository, without path
  // or hash. The launcher derives the path from the name, so the URL ends in a slash, and a
  // checksum is found only in the .sha1 file that put_maven writes beside the JAR.
  auto maven_library = [&](std::string_view prefix,
                           const std::string &name) -> std::expected<Json, std::string> {
    auto jar = small_jar(name);
    if (!jar) return std::unexpected(jar.error());
    auto url = w.put_maven(prefix, maven_path(name), *jar);
    if (!url) return std::unexpected(url.error());
    return Json{{"name", name}, {"url", w.base() + std::string(prefix) + "/"}};
  };

  Json fabric_libraries = Json::array();
  for (const std::string &name : std::vector<std::string>{
           "net.fabricmc:tiny-mappings-parser:0.3.0+build.17", "org.ow2.asm:asm:9.6",
           "net.fabricmc:intermediary:" + release,
           "net.fabricmc:fabric-loader:" + std::string(kFabricLoaderVersion)}) {
    auto library = maven_library(kFabricMavenPrefix, name);
    if (!library) return std::unexpected(library.error());
    fabric_libraries.push_back(std::move(*library));
  }
  // inheritsFrom makes this a patch on the 1.20.1 document, which supplies the assets, the client
  // and the remaining arguments.
  Json fabric{{"id", "fabric-loader-" + std::string(kFabricLoaderVersion) + "-" + release},
              {"inheritsFrom", release},
              {"releaseTime", "2024-09-01T00:00:00+0000"},
              {"time", "2024-09-01T00:00:00+0000"},
              {"type", "release"},
              {"mainClass", options.main_class},
              {"arguments",
               {{"game", Json::array()},
                {"jvm", Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
              {"libraries", fabric_libraries}};
  // The game version comes before the loader version:
  // /fabric-meta/v2/versions/loader/1.20.1/0.16.5/profile/json. On disk, json is a file without
  // extension in a folder called profile.
  auto fabric_route = std::string(kFabricMetaPrefix) + "/v2/versions/loader/" + release + "/" +
                      std::string(kFabricLoaderVersion) + "/profile/json";
  if (auto put = w.put(fabric_route, fabric.dump()); !put) return std::unexpected(put.error());

  Json quilt_libraries = Json::array();
  for (const std::string &name :
       std::vector<std::string>{"org.quiltmc:quilt-loader:" + std::string(kQuiltLoaderVersion),
                                "org.quiltmc:quilt-json5:1.0.4"}) {
    auto library = maven_library(kQuiltMavenPrefix, name);
    if (!library) return std::unexpected(library.error());
    quilt_libraries.push_back(std::move(*library));
  }
  // Quilt shares this artifact with Fabric, so the entry points to the Fabric Maven while the two
  // above point to Quilt's. The put writes over the file that the Fabric part left at the same
  // path.
  auto intermediary = maven_library(kFabricMavenPrefix, "net.fabricmc:intermediary:" + release);
  if (!intermediary) return std::unexpected(intermediary.error());
  quilt_libraries.push_back(std::move(*intermediary));
  Json quilt{{"id", "quilt-loader-" + std::string(kQuiltLoaderVersion) + "-" + release},
             {"inheritsFrom", release},
             {"type", "release"},
             {"mainClass", options.main_class},
             {"arguments", {{"game", Json::array()}}},
             {"releaseTime", "2024-09-01T00:00:00+0000"},
             {"time", "2024-09-01T00:00:00+0000"},
             {"libraries", quilt_libraries}};
  auto quilt_route = std::string(kQuiltMetaPrefix) + "/v3/versions/loader/" + release + "/" +
                     std::string(kQuiltLoaderVersion) + "/profile/json";
  if (auto put = w.put(quilt_route, quilt.dump()); !put) return std::unexpected(put.error());
  return {};
}

// NeoForge: the installer with the documents the launcher reads and the script the fake installer
// follows, and the artifacts they name. The version document puts the demo game on the class
// path as a library of its own, since a NeoForge launch leaves the client JAR off it.
std::expected<void, std::string> write_neoforge(Writer &w, const WorldOptions &options,
                                                std::string_view client) {
  const std::string v(kNeoForgeVersion);
  const std::string release(kReleaseId);
  // Unlike the helper for Fabric and Quilt, this one returns the full form with path, SHA-1 and
  // size. The releases/ folder belongs to the repository and so appears in the URL only; the
  // artifact's path is relative to the libraries folder of the game. Without bytes, a small JAR
  // made from the name is served.
  auto library = [&](const std::string &name,
                     std::optional<std::string_view> bytes) -> std::expected<Json, std::string> {
    std::string content;
    if (bytes) {
      content = std::string(*bytes);
    } else {
      auto jar = small_jar(name);
      if (!jar) return std::unexpected(jar.error());
      content = std::move(*jar);
    }
    const std::string path = maven_path(name);
    auto url = w.put_maven(kNeoForgeMavenPrefix, "releases/" + path, content);
    if (!url) return std::unexpected(url.error());
    return Json{{"name", name}, {"downloads", {{"artifact", artifact(path, *url, content)}}}};
  };
  // Needed for the install: the universal JAR that the script requires and the tool JAR that the
  // processor entry names. The coordinates here and in the profile below must stay equal.
  Json profile_libraries = Json::array();
  for (const std::string &name :
       std::vector<std::string>{"net.neoforged:neoforge:" + v + ":universal",
                                "net.neoforged.installertools:installertools:1.3.0"}) {
    auto entry = library(name, std::nullopt);
    if (!entry) return std::unexpected(entry.error());
    profile_libraries.push_back(std::move(*entry));
  }
  Json version_libraries = Json::array();
  auto loader = library("net.neoforged.fancymodloader:loader:" + v, std::nullopt);
  if (!loader) return std::unexpected(loader.error());
  version_libraries.push_back(std::move(*loader));
  auto game = library("com.corvane.mirror:neoforge-demo-game:" + v, client);
  if (!game) return std::unexpected(game.error());
  version_libraries.push_back(std::move(*game));

  // A value in square brackets is a Maven coordinate that stands for a file in the libraries
  // folder, one with a leading slash is an entry of the installer, and {PATCHED} in the arguments
  // refers to the data key of that name. For the client it resolves to
  // neoforge-47.1.106-client.jar, the file that the last line of the script names.
  Json profile{{"spec", 1},
               {"profile", "NeoForge"},
               {"version", "neoforge-" + v},
               {"icon", ""},
               {"minecraft", release},
               {"json", "/version.json"},
               {"logo", "/big_logo.png"},
               {"welcome", "Welcome to the simple NeoForge installer."},
               {"mirrorList", ""},
               {"hideExtract", true},
               {"data",
                {{"PATCHED",
                  {{"client", "[net.neoforged:neoforge:" + v + ":client]"},
                   {"server", "[net.neoforged:neoforge:" + v + ":server]"}}},
                 {"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}}}},
               // What a client install makes: the script below writes it.
               {"processors",
                Json::array({{{"sides", Json::array({"client"})},
                              {"jar", "net.neoforged.installertools:installertools:1.3.0"},
                              {"classpath", Json::array()},
                              {"args", Json::array({"--clean", "{MINECRAFT_JAR}", "--output",
                                                    "{PATCHED}", "--apply", "{BINPATCH}"})}}})},
               {"libraries", profile_libraries},
               {"serverJarPath", "{LIBRARY_DIR}/net/minecraft/server/" + release + "/server.jar"}};
  // The id, neoforge-47.1.106, is also the folder and file name in the script's copy line, so both
  // have to change together.
  Json version{{"id", "neoforge-" + v},
               {"inheritsFrom", release},
               {"type", "release"},
               {"time", kTime},
               {"releaseTime", kTime},
               {"mainClass", options.main_class},
               {"arguments",
                {{"game", Json::array({"--fml.neoForgeVersion", v, "--fml.mcVersion", release,
                                       "--launchTarget", "forgeclient"})},
                 {"jvm", Json::array({"-DignoreList=client-extra,${version_name}.jar",
                                      "-DlibraryDirectory=${library_directory}"})}}},
               {"libraries", version_libraries}};
  // Paths are spelled out by hand and must equal what maven_path yields for the coordinates above:
  // net.neoforged:neoforge:47.1.106:universal gives
  // net/neoforged/neoforge/47.1.106/neoforge-47.1.106-universal.jar, which the require line
  // repeats below libraries/.
  const std::string library_dir = "libraries/net/neoforged/neoforge/" + v + "/";
  const std::string script = "mode --install-client\n"
                             "require " +
                             library_dir + "neoforge-" + v +
                             "-universal.jar\n"
                             "copy version.json versions/neoforge-" +
                             v + "/neoforge-" + v +
                             ".json\n"
                             "jar " +
                             library_dir + "neoforge-" + v +
                             "-client.jar corvane/neoforge/client.txt\n";

  archive::ZipWriter installer;
  // The program's entries go in first and the documents join them in the same archive. Without an
  // installer_jar this step succeeds and adds nothing.
  if (auto base = installer_base(options, installer); !base) return base;
  if (!installer.add("install_profile.json", profile.dump(2)) ||
      !installer.add("version.json", version.dump(2)) ||
      !installer.add("fake-installer.txt", script))
    return std::unexpected("cannot build the NeoForge installer");
  auto bytes = installer.finish();
  if (!bytes) return std::unexpected("cannot build the NeoForge installer");
  // put is used directly, since the route is already complete with its prefix and releases/. The
  // checksum goes out before the JAR, as in put_maven.
  if (auto put = w.put(neoforge_installer_route() + ".sha1", util::sha1_hex(*bytes)); !put)
    return std::unexpected(put.error());
  if (auto put = w.put(neoforge_installer_route(), *bytes); !put)
    return std::unexpected(put.error());
  return {};
}

} // namespace

// Starts with a slash, as put needs, and uses game and loader version together as the Maven
// version, here 1.20.1-47.1.106, in both the folder and the file name.
std::string neoforge_installer_route() {
  const std::string both = std::string(kReleaseId) + "-" + std::string(kNeoForgeVersion);
  // Releases up to 1.20.1 are published under the old "forge" artifact of the NeoForge Maven.
  return std::string(kNeoForgeMavenPrefix) + "/releases/net/neoforged/forge/" + both + "/forge-" +
         both + "-installer.jar";
}

// Joins by plain concatenation, and each suffix brings its own leading slash, so base_url must not
// end in one. Quilt's Maven has no variable here: the library entries of the Quilt profile carry
// its address themselves.
std::vector<std::pair<std::string, std::string>> endpoint_variables(std::string_view base_url) {
  const std::string b(base_url);
  // Every service, the unused ones included, so that nothing reaches the real ones.
  return {{"CORVANE_META_URL", b + std::string(kMetaPrefix)},
          {"CORVANE_ASSETS_URL", b + std::string(kAssetsPrefix)},
          {"CORVANE_LIBRARIES_URL", b + std::string(kLibrariesPrefix)},
          {"CORVANE_FABRIC_META_URL", b + std::string(kFabricMetaPrefix)},
          {"CORVANE_FABRIC_MAVEN_URL", b + std::string(kFabricMavenPrefix)},
          {"CORVANE_QUILT_META_URL", b + std::string(kQuiltMetaPrefix)},
          {"CORVANE_NEOFORGE_MAVEN_URL", b + std::string(kNeoForgeMavenPrefix)},
          {"CORVANE_FORGE_MAVEN_URL", b + std::string(kForgeMavenPrefix)},
          {"CORVANE_MAVEN_CENTRAL_URL", b + "/maven-central"},
          {"CORVANE_TEMURIN_URL", b + std::string(kTemurinPrefix)},
          {"CORVANE_GRAALVM_URL", b + "/graalvm"},
          {"CORVANE_ZULU_URL", b + "/zulu"},
          {"CORVANE_FOOJAY_URL", b + "/foojay"}};
}

// A failed step does not undo the earlier ones, so www can be left partly filled; the next run
// clears it.
std::expected<World, std::string> generate_world(const WorldOptions &options) {
  const fs::path www = options.dir / "www";
  std::error_code ec;
  // Hashed names change with the content, so files of an earlier run would otherwise stay beside
  // the new ones. A folder that does not exist is no error for remove_all, so a first run passes
  // too.
  fs::remove_all(www, ec);
  if (ec) return std::unexpected("cannot clear " + www.string() + ": " + ec.message());
  Writer w(www, options.base_url);
  std::vector<GameFile> files;
  std::string client;
  // Fills files and client for the calls below. If write_neoforge ran earlier, it would serve an
  // empty demo game library.
  if (auto r = write_release(w, options, files, client); !r) return std::unexpected(r.error());
  if (auto r = write_loaders(w, options); !r) return std::unexpected(r.error());
  if (auto r = write_neoforge(w, options, client); !r) return std::unexpected(r.error());
  if (auto r = write_installer_loaders(w, options, client); !r) return std::unexpected(r.error());
  if (auto r = write_java_world(w, options); !r) return std::unexpected(r.error());
  // Lies beside www and bypasses the Writer, so it is not in the counts of the returned World.
  // Written last, it appears only after the other steps have succeeded.
  if (auto r = util::write_file_atomic(options.dir / "files.tsv", files_tsv(files)); !r)
    return std::unexpected("cannot write files.tsv: " + r.error().message());
  return w.world();
}

} // namespace corvane::mirror

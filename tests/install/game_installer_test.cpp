// The game file installer against a real server on 127.0.0.1: the layout of a fresh
// installation, the warm run, repairs, failures with their texts and unsafe documents.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include "install/game_installer.h"
#include "install/zip_fixture.h"
#include "net/http_client.h"
#include "testkit/http_server.h"
#include "testkit/temp_dir.h"
#include "util/sha1.h"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::Reply;
using testkit::tree_of;

namespace {

// One client for all tests: making one loads the certificate store, which takes a while.
net::HttpClient &shared_client() {
  // Initialised on the first call and kept until the program ends, so the returned reference stays
  // valid for every World that stores its address. The settings are therefore shared by all tests,
  // including the limit of 60 seconds for a whole request.
  static auto client = [] {
    net::HttpClientSettings settings;
    settings.total_timeout = 60s;
    return std::move(*net::HttpClient::create(settings));
  }();
  return *client;
}

// A served world: one version with two libraries, a native archive, three assets, a mod and the
// client JAR, each file served at its own path.
struct World {
  // Members are destroyed in reverse order, so the server declared first outlives the context and
  // the sender. The context points at the sender and the sender captures this, so a World has to
  // stay where it was built.
  testkit::HttpServer server{16};
  testkit::TempDir dir;
  loaders::VersionRequest request;
  loaders::Version version;
  // Filled by serve() alone, so it holds the exact bytes a complete install should fetch. The
  // tests sum it for the byte totals and compare installed files with it.
  std::map<std::string, std::string> bodies; // by served path

  std::mutex mutex;
  std::vector<install::InstallEvent> events;
  // The lock keeps the list whole if events come from several download threads at once. The tests
  // read events without it, but only after the install call has returned.
  install::EventSender sender = [this](const install::PellixEvent &e) {
    std::lock_guard lock(mutex);
    events.push_back(std::get<install::InstallEvent>(e.value));
  };
  install::DownloadContext context;

  // The body is recorded before it is moved into the reply; the other way round the record could
  // be left empty. The returned URL goes straight into the version document.
  std::string serve(const std::string &path, std::string body) {
    bodies[path] = body;
    server.route(path, Reply::ok(std::move(body)));
    return server.url(path);
  }

  // Two of the four libraries are incomplete on purpose, one without a path and one without a URL.
  // They must be passed over quietly: neither appears in full_layout() or among the requests.
  // "org:plain:1" has a size but no digest, which matters when existing files are checked.
  World() {
    request.name = "1.20.1-fabric";
    request.game_dir = dir.path() / "game";
    context.client = &shared_client();
    context.events = &sender;
    const std::string lib = "library bytes", plain = "no digest for me";
    version.libraries = {
        {"org:lib:1", serve("/lib.jar", lib), "org/lib/1/lib-1.jar", util::sha1_hex(lib),
         lib.size()},
        {"org:plain:1", serve("/plain.jar", plain), "org/plain/1/plain-1.jar", std::nullopt,
         plain.size()},
        {"org:nopath:1", server.url("/nopath.jar"), std::nullopt, std::nullopt, std::nullopt},
        {"org:nourl:1", std::nullopt, "org/nourl/1/nourl-1.jar", std::nullopt, std::nullopt},
    };
    // Only the DLL may be unpacked, and without its folders: "windows/x64/lwjgl.dll" becomes
    // "natives/lwjgl.dll". The manifest and the text file are there to show that other entries are
    // left out.
    const std::string native = testkit::make_zip(
        {{"META-INF/MANIFEST.MF", "m"}, {"windows/x64/lwjgl.dll", "dll bytes"}, {"a.txt", "t"}});
    version.natives = std::vector<loaders::Native>{
        {"org:lwjgl:natives", serve("/natives.jar", native), "org/lwjgl/natives.jar",
         util::sha1_hex(native), native.size()}};
    loaders::AssetsFile assets;
    // Assets are addressed by content: the digest of the bytes is the object's name, both in the
    // URL and later on disk.
    for (const char *content : {"sound", "texture", "language"}) {
      std::string hash = util::sha1_hex(content);
      assets.objects[std::string("minecraft/") + content] = {
          hash, static_cast<std::uint64_t>(std::strlen(content)),
          serve("/objects/" + hash, content)};
    }
    version.assets = assets;
    const std::string mod = "mod bytes", client_jar = "client bytes";
    version.mods = std::vector<loaders::Mods>{
        {"fabric-api", serve("/mod.jar", mod), "fabric-api.jar", util::sha1_hex(mod), mod.size()}};
    // The path given here must have no effect. The client JAR is named after the requested version
    // and lies directly in the game folder, as "1.20.1-fabric.jar".
    version.client =
        loaders::Client{"client", serve("/client.jar", client_jar), "ignored/client.jar",
                        util::sha1_hex(client_jar), client_jar.size()};
  }

  // Lists folders as well as files, because the result is compared with the complete tree. Any
  // leftover, such as a temporary file or a stale library, makes that comparison fail.
  std::set<std::string> full_layout() const {
    std::set<std::string> out = {"libraries/",
                                 "libraries/org/",
                                 "libraries/org/lib/",
                                 "libraries/org/lib/1/",
                                 "libraries/org/lib/1/lib-1.jar",
                                 "libraries/org/plain/",
                                 "libraries/org/plain/1/",
                                 "libraries/org/plain/1/plain-1.jar",
                                 "libraries/org/lwjgl/",
                                 "libraries/org/lwjgl/natives.jar",
                                 "natives/",
                                 "natives/lwjgl.dll",
                                 "assets/",
                                 "assets/objects/",
                                 "mods/",
                                 "mods/fabric-api.jar",
                                 "1.20.1-fabric.jar"};
    // An object lies in a folder named by the first two digits of its hash. Should two hashes
    // share these digits, the set keeps the folder once.
    for (const auto &[name, asset] : version.assets->objects) {
      out.insert("assets/objects/" + asset.hash.substr(0, 2) + "/");
      out.insert("assets/objects/" + asset.hash.substr(0, 2) + "/" + asset.hash);
    }
    return out;
  }
};

// Counts the events that hold the alternative T, whatever their order, since progress events may
// come in any number.
template <class T> std::size_t count_of(const std::vector<install::InstallEvent> &events) {
  return std::count_if(events.begin(), events.end(),
                       [](const auto &e) { return std::holds_alternative<T>(e); });
}

} // namespace

// The first run starts without a game folder and the second finds everything in place. Between
// them the request log and the events are cleared, so the second run's counts start from zero.
TEST(GameInstaller, FreshInstallGivesTheLayoutAndTheSecondRunFetchesNothing) {
  World w;
  auto r = install::install_game_files(w.request, w.version, w.context);
  ASSERT_TRUE(r) << r.error();
  const fs::path g = w.request.game_dir;
  EXPECT_EQ(tree_of(g), w.full_layout());
  EXPECT_EQ(testkit::read_text(g / "libraries/org/lib/1/lib-1.jar"), w.bodies["/lib.jar"]);
  EXPECT_EQ(testkit::read_text(g / "natives/lwjgl.dll"), "dll bytes");
  EXPECT_EQ(testkit::read_text(g / "1.20.1-fabric.jar"), "client bytes");
  EXPECT_EQ(testkit::read_text(g / "mods/fabric-api.jar"), "mod bytes");
  for (const auto &[name, asset] : w.version.assets->objects)
    EXPECT_EQ(util::sha1_hex(
                  testkit::read_text(g / "assets/objects" / asset.hash.substr(0, 2) / asset.hash)),
              asset.hash);
  // Two libraries, one native archive, three assets, the mod and the client JAR make eight.
  EXPECT_EQ(w.server.request_count(), 8u); // each served file once, nothing for /nopath.jar
  EXPECT_EQ(w.server.request_count("/nopath.jar"), 0u);
  ASSERT_GE(w.events.size(), 2u);
  const auto &started = std::get<install::InstallStarted>(w.events.front());
  EXPECT_EQ(started.version_name, "1.20.1-fabric");
  // On a fresh install every served body is missing, so the announced total must equal the sum of
  // all of them. The library without a digest counts too, through its recorded size.
  std::uint64_t all = 0;
  for (const auto &[path, body] : w.bodies)
    all += body.size();
  EXPECT_EQ(started.total_bytes, all);
  EXPECT_EQ(std::get<install::InstallCompleted>(w.events.back()).total_bytes, all);
  EXPECT_GT(count_of<install::InstallProgress>(w.events), 0u);

  // Warm: no request, only the up-to-date event, and the natives folder rebuilt.
  w.server.reset_log();
  w.events.clear();
  // A file no archive contains. It has to be gone afterwards, which shows that the folder is
  // emptied before unpacking even when nothing was downloaded.
  std::ofstream(g / "natives/stale.dll") << "left by another run";
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  EXPECT_EQ(w.server.request_count(), 0u);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(std::get<install::InstallUpToDate>(w.events[0]).version_name, "1.20.1-fabric");
  EXPECT_EQ(tree_of(g), w.full_layout());
}

// The asset objects alone, then all but them: together the whole layout, each file fetched once;
// a damaged object is fetched again by the first, never by the second.
TEST(GameInstaller, TheAssetObjectsAloneThenAllButThemMakeTheWholeInstall) {
  World w;
  const fs::path g = w.request.game_dir;
  std::set<std::string> object_paths;
  for (const auto &[name, asset] : w.version.assets->objects)
    object_paths.insert("/objects/" + asset.hash);
  const auto &damaged = w.version.assets->objects.begin()->second;
  const fs::path damaged_file = g / "assets/objects" / damaged.hash.substr(0, 2) / damaged.hash;
  // An output stream creates a file but no folders, so the parent has to exist before the damaged
  // object can be put there.
  fs::create_directories(damaged_file.parent_path());
  std::ofstream(damaged_file) << "damaged";

  ASSERT_TRUE(install::install_asset_objects(w.request, w.version, w.context));
  // Three requests for three objects: the damaged file must be noticed by its content, as its name
  // is already in place.
  EXPECT_EQ(w.server.request_count(), object_paths.size());
  for (const auto &path : object_paths)
    EXPECT_EQ(w.server.request_count(path), 1u) << path;
  for (const auto &[name, asset] : w.version.assets->objects)
    EXPECT_EQ(util::sha1_hex(
                  testkit::read_text(g / "assets/objects" / asset.hash.substr(0, 2) / asset.hash)),
              asset.hash);
  EXPECT_FALSE(fs::exists(g / "1.20.1-fabric.jar"));

  w.server.reset_log();
  // Damages the object again after the first step has repaired it. The second step has to leave it
  // alone, so this text must still be there at the end.
  std::ofstream(damaged_file) << "damaged after its check";
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context,
                                          install::InstallScope::all_but_asset_objects));
  EXPECT_EQ(w.server.request_count(), 5u); // two libraries, the natives, the mod, the client
  for (const auto &path : object_paths)
    EXPECT_EQ(w.server.request_count(path), 0u) << path;
  // Only names are compared here, so the damaged object does not disturb the result.
  EXPECT_EQ(tree_of(g), w.full_layout());
  EXPECT_EQ(testkit::read_text(damaged_file), "damaged after its check");

  // A failed object is the installer's error, wrapped as the full install wraps it.
  w.server.route("/objects/" + damaged.hash, Reply::status_only(404));
  // Without the file the object has to be requested again and so meets the 404. A file that passed
  // its check would be kept and the broken route never reached.
  fs::remove(damaged_file);
  auto failed = install::install_asset_objects(w.request, w.version, w.context);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("安装启动依赖失败: ")) << failed.error();
  EXPECT_FALSE(fs::exists(damaged_file));
}

// Starts from a complete install and spoils three files in three ways: wrong bytes with a known
// digest, wrong bytes without one, and a missing file. Only the first and the last may be fetched.
TEST(GameInstaller, RepairsOnlyWhatIsMissingOrDamaged) {
  World w;
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  const fs::path g = w.request.game_dir;
  std::ofstream(g / "libraries/org/lib/1/lib-1.jar") << "damaged";
  // This text has 24 bytes where the document records 16. Without a digest the existing file is
  // still accepted, so a differing size alone does not cause a download.
  std::ofstream(g / "libraries/org/plain/1/plain-1.jar") << "no digest: kept as it is";
  const auto &some_asset = w.version.assets->objects.begin()->second;
  fs::remove(g / "assets/objects" / some_asset.hash.substr(0, 2) / some_asset.hash);
  w.server.reset_log();
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  EXPECT_EQ(w.server.request_count(), 2u);
  EXPECT_EQ(w.server.request_count("/lib.jar"), 1u);
  EXPECT_EQ(w.server.request_count("/objects/" + some_asset.hash), 1u);
  EXPECT_EQ(testkit::read_text(g / "libraries/org/lib/1/lib-1.jar"), w.bodies["/lib.jar"]);
  EXPECT_EQ(testkit::read_text(g / "libraries/org/plain/1/plain-1.jar"),
            "no digest: kept as it is");
  EXPECT_EQ(tree_of(g), w.full_layout());
}

// Each case breaks one route in a world of its own and leaves the others working, so the error can
// come only from that file. The file name is checked afterwards because wrong content must never
// appear under its final name, even for a reply with status 200.
TEST(GameInstaller, DownloadFailuresAreWrappedAndNothingBadTakesAName) {
  struct Case {
    const char *what;
    std::string path; // served path to break
    Reply reply;
    std::string text; // after the wrapper, {url} replaced
    std::string file; // the file that must not exist afterwards
  };
  const std::string error_page = "<html>503 Service Unavailable</html>";
  const std::string sound_file =
      "assets/objects/" + util::sha1_hex("sound").substr(0, 2) + "/" + util::sha1_hex("sound");
  // The error page has 36 bytes where 5 are recorded, so it fails on its size before any digest is
  // compared. "oops!" has 5 bytes like "sound", passes the size test and is caught only by the
  // SHA-1.
  const Case cases[] = {
      {"library 404", "/lib.jar", Reply::status_only(404),
       "Download failed: HTTP 404 Not Found for {url}", "libraries/org/lib/1/lib-1.jar"},
      {"client 404", "/client.jar", Reply::status_only(404),
       "Download failed: HTTP 404 Not Found for {url}", "1.20.1-fabric.jar"},
      {"mod 500", "/mod.jar", Reply::status_only(500),
       "Download failed: HTTP 500 Internal Server Error for {url}", "mods/fabric-api.jar"},
      {"asset error page", "/objects/" + util::sha1_hex("sound"), Reply::ok(error_page),
       "Download failed: size mismatch for {url}: expected 5 bytes, got 36", sound_file},
      {"asset of the right size, wrong bytes", "/objects/" + util::sha1_hex("sound"),
       Reply::ok("oops!"),
       "SHA1 verification failed: SHA1 mismatch: expected " + util::sha1_hex("sound") + ", got " +
           util::sha1_hex("oops!"),
       sound_file},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.server.route(c.path, c.reply);
    auto r = install::install_game_files(w.request, w.version, w.context);
    ASSERT_FALSE(r);
    // The server's URL is known only once the World exists, so the table holds "{url}" and the 5
    // characters of that marker are replaced here. The SHA-1 message has no marker and stays as it
    // is.
    std::string text = c.text;
    if (auto at = text.find("{url}"); at != std::string::npos)
      text.replace(at, 5, w.server.url(c.path));
    EXPECT_EQ(r.error(), "安装启动依赖失败: " + text);
    EXPECT_FALSE(fs::exists(w.request.game_dir / c.file));
    EXPECT_EQ(count_of<install::InstallCompleted>(w.events), 0u);
    // A 404 and a digest mismatch are tried three times just like a 500; no kind of failure here
    // ends the attempts early.
    EXPECT_EQ(w.server.request_count(c.path), 3u); // every attempt made
  }
}

// Documents are refused where archive entries are cleaned: a path such as "org//lib.jar" is an
// error here and not shortened. One bad entry stops the whole install, although everything else in
// the document is valid.
TEST(GameInstaller, UnsafeDocumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    const char *what;
    // Takes both the version and the request, since the name that forms the client JAR's path
    // comes from the request and not from the document.
    std::function<void(loaders::Version &, loaders::VersionRequest &)> change;
    std::string text;
  };
  // The inner lambda keeps its own copy of the path, because the parameter is gone by the time the
  // case runs.
  auto library_path = [](std::string path) {
    return [path](loaders::Version &v, loaders::VersionRequest &) { v.libraries[0].path = path; };
  };
  const Case cases[] = {
      {"library traversal", library_path("../../outside.jar"),
       "Unsafe path: library `org:lib:1`: unsafe path `../../outside.jar`"},
      {"library rooted", library_path("/etc/lib.jar"),
       "Unsafe path: library `org:lib:1`: unsafe path `/etc/lib.jar`"},
      {"library drive", library_path("C:/lib.jar"),
       "Unsafe path: library `org:lib:1`: unsafe path `C:/lib.jar`"},
      {"library empty component", library_path("org//lib.jar"),
       "Unsafe path: library `org:lib:1`: unsafe path `org//lib.jar`"},
      {"native backslash traversal",
       [](loaders::Version &v, loaders::VersionRequest &) { (*v.natives)[0].path = "..\\n.jar"; },
       "Unsafe path: native `org:lwjgl:natives`: unsafe path `..\\n.jar`"},
      {"mod traversal",
       [](loaders::Version &v, loaders::VersionRequest &) { (*v.mods)[0].path = "../m.jar"; },
       "Unsafe path: mod `fabric-api`: unsafe path `../m.jar`"},
      {"asset hash not hex",
       [](loaders::Version &v, loaders::VersionRequest &) {
         // The first two characters of a hash become a folder name, here "..", so an unchecked
         // hash would lead out of the objects folder.
         v.assets->objects["evil"] = {"../../../../../../tmp/x", 1, "http://127.0.0.1:1/x"};
       },
       "Unsafe path: asset `evil`: hash `../../../../../../tmp/x` is not 40 hex digits"},
      {"asset hash short",
       [](loaders::Version &v, loaders::VersionRequest &) {
         v.assets->objects["short"] = {"a", 1, "http://127.0.0.1:1/x"};
       },
       "Unsafe path: asset `short`: hash `a` is not 40 hex digits"},
      {"version name with a slash",
       [](loaders::Version &, loaders::VersionRequest &r) { r.name = "../escape"; },
       "Unsafe path: client JAR of version `../escape`"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    c.change(w.version, w.request);
    auto r = install::install_game_files(w.request, w.version, w.context);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "安装启动依赖失败: " + c.text);
    EXPECT_EQ(w.server.request_count(), 0u);
    EXPECT_TRUE(w.events.empty());
    // The folders are made before the paths are checked, so they exist even after a refusal. The
    // listing starts at the temporary folder, one level above the game, so a file written beside
    // the game folder would show up as well.
    EXPECT_EQ(tree_of(w.dir.path()),
              (std::set<std::string>{"game/", "game/libraries/", "game/natives/", "game/assets/",
                                     "game/assets/objects/"}));
  }
}

TEST(GameInstaller, OneDestinationIsFetchedOnce) {
  World w;
  // The native archive is also listed as a library, and two assets share one object.
  const auto &native = (*w.version.natives)[0];
  // The reference to the native stays valid, as the new element goes into another vector. Both
  // entries now name the same destination, and two downloads writing to it would get in each
  // other's way.
  w.version.libraries.push_back(
      {"org:lwjgl:jar", native.url, native.path, native.sha1, native.size});
  // Takes a copy, so that the value inserted under the second name does not depend on a reference
  // into the container being changed.
  auto first = w.version.assets->objects.begin()->second;
  w.version.assets->objects["duplicate/name"] = first;
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  EXPECT_EQ(w.server.request_count("/natives.jar"), 1u);
  EXPECT_EQ(w.server.request_count("/objects/" + first.hash), 1u);
  // Dropping the duplicate download must not drop the unpacking: the archive is still treated as a
  // native.
  EXPECT_EQ(testkit::read_text(w.request.game_dir / "natives/lwjgl.dll"), "dll bytes");
}

// Covers a document whose optional parts are absent. The mod without a URL is skipped, but "mods/"
// is created all the same because the list exists. The natives folder is created even without
// natives.
TEST(GameInstaller, EdgesOfTheCollection) {
  World w;
  w.version.natives.reset();
  w.version.mods = std::vector<loaders::Mods>{{"no-url", std::nullopt, "x.jar", std::nullopt, 1}};
  w.version.assets.reset();
  w.version.client.reset();
  // Keeps only "org:lib:1", the one library with a path, a URL and a digest.
  w.version.libraries.resize(1);
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  const fs::path g = w.request.game_dir;
  EXPECT_EQ(tree_of(g),
            (std::set<std::string>{"libraries/", "libraries/org/", "libraries/org/lib/",
                                   "libraries/org/lib/1/", "libraries/org/lib/1/lib-1.jar",
                                   "natives/", "assets/", "assets/objects/", "mods/"}));
  // Nothing to fetch and no natives: nothing is written.
  w.version.mods.reset();
  fs::remove_all(g / "mods");
  fs::remove_all(g / "natives");
  ASSERT_TRUE(install::install_game_files(w.request, w.version, w.context));
  EXPECT_FALSE(fs::exists(g / "mods"));
  // is_empty throws for a path that does not exist, so this line also requires the removed folder
  // to have been made again.
  EXPECT_TRUE(fs::is_empty(g / "natives"));
}

// Uses run_game_file_installation because it returns a typed error whose kind can be compared,
// where install_game_files gives only a text.
TEST(GameInstaller, AStopRequestEndsItWithoutRequests) {
  World w;
  std::stop_source stop;
  stop.request_stop();
  w.context.stop = stop.get_token();
  auto r = install::run_game_file_installation(w.request, w.version, w.context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, install::InstallerError::Kind::Cancelled);
  EXPECT_EQ(w.server.request_count(), 0u);
}

TEST(GameInstaller, AStopDuringTheDownloadsAbandonsThemPromptly) {
  World w;
  std::stop_source stop;
  w.context.stop = stop.get_token();
  // The client JAR never arrives; its request is the moment the launch is cancelled.
  w.server.route_handler("/client.jar", [&](const testkit::ServedRequest &) {
    stop.request_stop();
    Reply r = Reply::ok("late");
    r.delay = 1h;
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = install::run_game_file_installation(w.request, w.version, w.context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, install::InstallerError::Kind::Cancelled);
  // The limit lies below the client's 60 seconds for a request, so a run that merely waited for
  // that timeout would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_FALSE(fs::exists(w.request.game_dir / "1.20.1-fabric.jar"));
  EXPECT_EQ(count_of<install::InstallCompleted>(w.events), 0u);
  // Abandoned downloads must take their temporary files with them, whichever files were in flight
  // when the stop came.
  for (const auto &e : fs::recursive_directory_iterator(w.request.game_dir))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// Calls the steps one by one on an empty game folder, so each must list everything that can be
// fetched. No downloads are run, which lets the task lists be checked by themselves.
TEST(GameInstaller, CollectStepsTestAndListWhatIsMissing) {
  World w;
  const fs::path g = w.request.game_dir;
  auto libraries = install::collect_library_downloads(w.version, g);
  ASSERT_TRUE(libraries);
  // Two of four: the entries without a path or a URL produce no task.
  ASSERT_EQ(libraries->size(), 2u);
  EXPECT_EQ((*libraries)[0].destination, g / "libraries/org/lib/1/lib-1.jar");
  EXPECT_EQ((*libraries)[0].sha1, w.version.libraries[0].sha1);
  auto client = install::collect_client_download(w.version, w.request);
  // Two questions in one: whether the step succeeded, and whether it returned a download at all,
  // as the client is optional and may already be in place.
  ASSERT_TRUE(client && *client);
  EXPECT_EQ((*client)->destination, g / "1.20.1-fabric.jar");
  auto natives = install::collect_native_downloads(w.version, g);
  ASSERT_TRUE(natives);
  // Archives to unpack are listed apart from archives to fetch. The two differ on a warm run,
  // where natives are unpacked again without a download.
  EXPECT_EQ(natives->archives, std::vector<fs::path>{g / "libraries/org/lwjgl/natives.jar"});
  EXPECT_EQ(natives->downloads.size(), 1u);
  auto mods = install::collect_mod_downloads(w.version, g);
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->size(), 1u);
  // Collecting is not free of side effects: this step already creates the mods folder.
  EXPECT_TRUE(fs::is_directory(g / "mods"));
  auto assets = install::collect_asset_downloads(w.version, g);
  ASSERT_TRUE(assets);
  EXPECT_EQ(assets->size(), 3u);
}

// The logging configuration lands below assets/log_configs, is fetched only when missing or
// damaged, and a copy that fails its check never takes the name.
TEST(GameInstaller, LoggingConfigurationIsInstalledAndVerified) {
  World w;
  const std::string xml = "<Configuration status=\"WARN\"></Configuration>\n";
  // "${path}" is plain text in C++ and belongs to the argument. The second value is the id, which
  // serves as the file's name on disk.
  w.version.logging = loaders::LoggingConfig{"-Dlog4j.configurationFile=${path}",
                                             "client-1.12.xml", w.serve("/client-1.12.xml", xml),
                                             util::sha1_hex(xml), xml.size()};
  const fs::path file = w.request.game_dir / "assets/log_configs/client-1.12.xml";
  ASSERT_TRUE(install::run_game_file_installation(w.request, w.version, w.context));
  EXPECT_EQ(testkit::read_text(file), xml);
  EXPECT_EQ(w.server.request_count("/client-1.12.xml"), 1u);

  // Whole and unchanged: not fetched again. Damaged: fetched again.
  ASSERT_TRUE(install::run_game_file_installation(w.request, w.version, w.context));
  EXPECT_EQ(w.server.request_count("/client-1.12.xml"), 1u);
  // Opening the stream cuts the file to nothing first, so only this shorter text remains and the
  // recorded digest no longer matches.
  std::ofstream(file) << "<Configuration/>";
  ASSERT_TRUE(install::run_game_file_installation(w.request, w.version, w.context));
  EXPECT_EQ(testkit::read_text(file), xml);
  EXPECT_EQ(w.server.request_count("/client-1.12.xml"), 2u);

  // A server that sends other bytes fails the installation and leaves no file under that name.
  fs::remove(file);
  // These 39 bytes stand against 46 recorded, and the digest differs as well.
  w.server.route("/client-1.12.xml", Reply::ok("<Configuration>tampered</Configuration>"));
  auto r = install::run_game_file_installation(w.request, w.version, w.context);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(file));

  // An id that is not a plain file name is refused before any request.
  for (const char *id : {"../evil.xml", "a/b.xml", ".."}) {
    SCOPED_TRACE(id);
    // A new world for each id, so the request count starts at zero and no earlier file can hide a
    // download.
    World u;
    u.version.logging = loaders::LoggingConfig{"-D=${path}", id, u.serve("/x.xml", xml),
                                               util::sha1_hex(xml), xml.size()};
    auto refused = install::run_game_file_installation(u.request, u.version, u.context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, install::InstallerError::Kind::UnsafePath);
    EXPECT_EQ(u.server.request_count(), 0u);
  }
}

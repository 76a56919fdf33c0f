// The installer-made loaders of the mirror, after the real NeoForge 21.1.248 and Forge
// 1.20.1-47.3.0 installers, with their library lists cut down to the kinds that matter:
//  - the version document's libraries, some of them on its module path ("-p");
//  - the install profile's libraries, which only its processors use: among them fat JARs that
//    hold the packages of libraries the game has (ASM, Guava), as the real ones do;
//  - the processors that make the patched client and the client's SRG, slim and extra JARs.
// The documents name the real repositories' addresses, which the launcher maps to the mirror.
#include "mirror/loader_world.h"

#include <map>
#include <set>

#include "util/files.h"
#include "util/sha1.h"

namespace corvane::mirror {

namespace {

// Builds one NeoForge and one Forge installer together with the library files their documents
// list. write_installer_loaders first makes the patched client from the game's JAR, then passes it
// with one shared LoaderWriter to write_neoforge21 and write_forge. Each of them turns lists of
// Maven coordinates into library entries, which creates and stores the files on the way, composes
// the install profile and the version document around those entries, and has
// LoaderWriter::installer zip and store the result. LoaderWriter remembers the bytes of each
// coordinate and the routes already stored, so a repeated library keeps one content and one
// checksum.
constexpr std::string_view kTime = "2024-08-08T14:44:30+00:00";

// A repository as the documents name it and the route the mirror serves it under.
struct Repository {
  // Neither member ends with a slash, because library() puts one between it and the Maven path.
  // The same path follows both, so swapping address for route is all it takes to find the stored
  // file.
  std::string_view address;
  std::string_view route;
};
constexpr Repository kNeoForgeMaven{"https://maven.neoforged.net/releases", "/neoforge-maven/releases"};
constexpr Repository kForgeMaven{"https://maven.minecraftforge.net", "/forge-maven"};
constexpr Repository kMojangLibraries{"https://libraries.minecraft.net", "/libraries"};

// group:artifact[:classifier] of a coordinate, the version (and extension) left out.
std::string kind_of(std::string_view name) {
  // The extension goes first, as it may follow the version or the classifier and would otherwise
  // stay attached to the last piece.
  if (auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto end = name.find(':', start);
    // With no further colon the count is npos, which takes the rest of the name.
    pieces.emplace_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Piece 2 is the version and is skipped, so "net.neoforged:mergetool:2.0.0:api" gives
  // "net.neoforged:mergetool:api" and "org.ow2.asm:asm:9.7" gives "org.ow2.asm:asm". A name
  // without a colon has no piece 1, and at() throws.
  std::string kind = pieces.at(0) + ":" + pieces.at(1);
  if (pieces.size() > 3) kind += ":" + pieces[3];
  return kind;
}

// A module name made of the kind: "net.neoforged:mergetool:api" -> "net.neoforged.mergetool.api".
std::string module_name_of(std::string_view kind) {
  std::string out;
  bool piece_start = true;
  for (char c : kind) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      // Whatever is not a letter or digit separates pieces, underscores included. A run of
      // separators gives one dot, and leading ones give none.
      if (!out.empty() && out.back() != '.') out.push_back('.');
      piece_start = true;
      continue;
    }
    // A part of a Java module name cannot begin with a digit, so it gets an underscore:
    // "net.md-5:SpecialSource" becomes "net.md._5.SpecialSource".
    if (piece_start && c >= '0' && c <= '9') out.push_back('_');
    out.push_back(c);
    piece_start = false;
  }
  // A separator at the end of the kind has already left its dot, which would make the name
  // invalid.
  while (!out.empty() && out.back() == '.')
    out.pop_back();
  return out;
}

// What the real JARs of these kinds hold and call themselves; any other JAR holds one package
// named like its module.
JarShape shape_of(std::string_view name) {
  // The kind is matched exactly as kind_of returns it: without a version, so one row serves every
  // ASM version used below, but with the classifier, so the rows for fat JARs must include "all"
  // or "fatjar".
  struct Known {
    std::string_view kind;
    std::string_view module;
    std::vector<std::string> packages;
  };
  static const std::vector<Known> known = {
      {"org.ow2.asm:asm", "org.objectweb.asm", {"org.objectweb.asm"}},
      {"org.ow2.asm:asm-commons", "org.objectweb.asm.commons", {"org.objectweb.asm.commons"}},
      {"org.ow2.asm:asm-tree", "org.objectweb.asm.tree", {"org.objectweb.asm.tree"}},
      {"org.ow2.asm:asm-util", "org.objectweb.asm.util", {"org.objectweb.asm.util"}},
      {"org.ow2.asm:asm-analysis", "org.objectweb.asm.tree.analysis",
       {"org.objectweb.asm.tree.analysis"}},
      {"com.google.guava:guava", "com.google.common", {"com.google.common.base"}},
      {"net.sf.jopt-simple:jopt-simple", "jopt.simple", {"joptsimple"}},
      {"cpw.mods:securejarhandler", "cpw.mods.securejarhandler", {"cpw.mods.jarhandling"}},
      // The renaming tools and NeoForge's binary patcher are fat JARs: their dependencies'
      // packages are inside.
      {"net.neoforged:AutoRenamingTool:all", "net.neoforged.art", {"net.neoforged.art", "org.objectweb.asm"}},
      {"net.minecraftforge:ForgeAutoRenamingTool:all", "net.minecraftforge.fart",
       {"net.minecraftforge.fart", "org.objectweb.asm"}},
      {"net.neoforged.installertools:binarypatcher:fatjar", "net.neoforged.binarypatcher",
       {"net.neoforged.binarypatcher", "com.google.common.base"}},
  };
  const std::string kind = kind_of(name);
  // The result lists the packages before the module name, the reverse of the order in the table.
  for (const auto &k : known)
    if (k.kind == kind) return {k.packages, std::string(k.module)};
  // For "net.neoforged:bus:8.0.5" both the module and its one package are "net.neoforged.bus".
  const std::string module = module_name_of(kind);
  return {{module}, module};
}

// Creates library files on demand, stores them, and describes them for the documents. One instance
// serves both loaders, so a coordinate they share is built only once. It keeps references to the
// writer and the options, which must outlive it.
class LoaderWriter {
public:
  LoaderWriter(Writer &w, const WorldOptions &options) : w_(w), options_(options) {}

  // A library entry of a document, its JAR served from `repository` (each file once).
  std::expected<Json, std::string> library(const Repository &repository, const std::string &name) {
    const std::string path = maven_path(name);
    // The lookup inserts an empty string for a new coordinate, and empty means not made yet. A
    // map's references stay valid when other entries are added, so bytes can be used to the end of
    // the call.
    auto &bytes = bytes_[name];
    if (bytes.empty()) {
      // kind_of drops the version, so the given JAR takes the place of both loaders'
      // bootstraplauncher, 2.0.2 as well as 1.1.2. Without the option it is generated like any
      // other library.
      if (kind_of(name) == "cpw.mods:bootstraplauncher" && options_.bootstrap_jar) {
        auto read = util::read_file(*options_.bootstrap_jar);
        if (!read)
          return std::unexpected("cannot read the bootstrap stand-in " +
                                 options_.bootstrap_jar->string() + ": " + read.error().message());
        bytes = std::move(*read);
      } else if (name.find('@') != std::string::npos) {
        // A zip of mappings, say: an archive without classes.
        archive::ZipWriter zip;
        // The name goes into the content, so that two such archives do not come out with the same
        // bytes and checksum.
        if (!zip.add("config.json", "{\"corvane mirror artifact\":\"" + name + "\"}\n"))
          return std::unexpected("cannot build " + name);
        auto made = zip.finish();
        if (!made) return std::unexpected("cannot build " + name);
        bytes = std::move(*made);
      } else {
        auto jar = small_jar(name, shape_of(name));
        if (!jar) return std::unexpected(jar.error());
        bytes = std::move(*jar);
      }
    }
    const std::string route = std::string(repository.route) + "/" + path;
    // Stored files are tracked by route and not by coordinate.
    // "net.sf.jopt-simple:jopt-simple:5.0.4" is built once, but it is stored under Mojang's route
    // for NeoForge and under Forge's route for Forge. A repeat under the same route skips the
    // write and still returns an entry.
    if (served_.insert(route).second) {
      if (auto put = w_.put_maven(repository.route, path, bytes); !put)
        return std::unexpected(put.error());
    }
    // The entry gives the repository's real address, while the file was stored under the mirror's
    // route. Path and bytes are the same for both, so the entry describes the stored file.
    return Json{{"name", name},
                {"downloads",
                 {{"artifact", artifact(path, std::string(repository.address) + "/" + path, bytes)}}}};
  }

  // Returns one entry per name, in the order given, and stops at the first failure. A name that
  // occurs twice is also listed twice, so callers that want it once must remove the repeat
  // themselves, as tool_libraries does.
  std::expected<Json, std::string> libraries(const Repository &repository,
                                             const std::vector<std::string> &names) {
    Json out = Json::array();
    for (const auto &name : names) {
      auto entry = library(repository, name);
      if (!entry) return std::unexpected(entry.error());
      out.push_back(std::move(*entry));
    }
    return out;
  }

  // The installer at `route`: the fake installer program, the two documents, its script (which
  // runs the profile's client processors) and the binary patches, which here are the patched
  // client itself.
  std::expected<void, std::string> installer(const std::string &route, const Json &profile,
                                             const Json &version, std::string_view flag,
                                             std::string_view patched_client) {
    archive::ZipWriter zip;
    // Fills the ZIP with the installer program before the documents are added. Its error has the
    // same type as this method's result and is passed on unchanged.
    if (auto base = installer_base(options_, zip); !base) return base;
    // The mode line carries the option that differs between the two loaders: "--install-client"
    // for NeoForge and "--installClient" for Forge.
    const std::string script = "mode " + std::string(flag) + "\nprocessors\n";
    // The entry names are tied to the profile: its "json" value is "/version.json", and BINPATCH
    // in profile_data names the two files under data. Renaming one here means renaming it there.
    // The client entry holds the patched client uncompressed, despite its ending.
    if (!zip.add("install_profile.json", profile.dump(2)) ||
        !zip.add("version.json", version.dump(2)) || !zip.add("fake-installer.txt", script) ||
        !zip.add("data/client.lzma", patched_client) ||
        !zip.add("data/server.lzma", "corvane mirror server patches\n"))
      return std::unexpected("cannot build the installer " + route);
    auto bytes = zip.finish();
    if (!bytes) return std::unexpected("cannot build the installer " + route);
    // The checksum is taken from the same bytes that are stored next, so the two files always
    // agree.
    if (auto put = w_.put(route + ".sha1", util::sha1_hex(*bytes)); !put)
      return std::unexpected(put.error());
    if (auto put = w_.put(route, *bytes); !put) return std::unexpected(put.error());
    return {};
  }

private:
  Writer &w_;
  const WorldOptions &options_;
  // Full routes, repository part included, of the library files already stored.
  std::set<std::string> served_;
  std::map<std::string, std::string> bytes_; // by coordinate
};

// The processors' programs and their class paths.
struct Tool {
  // Both members hold Maven coordinates, not file paths. The NeoForge tools name their own JAR in
  // the class path too, while the Forge ones leave it out; tool_libraries copes with either.
  std::string jar;
  std::vector<std::string> classpath;
};
// Both writers fill this by position, so the order of the members is the order of their tool
// lists.
struct Tools {
  Tool installertools, jarsplitter, renamer, patcher;
};

// The "data" of a profile: `mcp` is "<game>-<MCP or NeoForm version>", `mappings` the
// group:artifact of the mappings, `patched` the loader's coordinate without classifier.
Json profile_data(const std::string &mcp, const std::string &mappings, const std::string &patched,
                  const std::string &mcp_version, bool checksums) {
  // Each entry of the data has a client and a server value. A value in square brackets is the
  // coordinate of a library file, one in single quotes is literal text, and one that starts with a
  // slash is a path inside the installer.
  auto both = [](const std::string &client, const std::string &server) {
    return Json{{"client", client}, {"server", server}};
  };
  // The side is the artifact and the step's result is the classifier: for "slim" the client value
  // is "[net.minecraft:client:", then mcp, then ":slim]".
  auto game = [&](const std::string &classifier) {
    return both("[net.minecraft:client:" + mcp + ":" + classifier + "]",
                "[net.minecraft:server:" + mcp + ":" + classifier + "]");
  };
  // These files belong to the mappings artifact and not to one side, so client and server get the
  // same value. The "@txt" in the classifier argument sets the file's extension.
  auto own = [&](const std::string &classifier) {
    const std::string v = "[" + mappings + ":" + mcp + ":" + classifier + "]";
    return both(v, v);
  };
  Json data{{"MAPPINGS", own("mappings@txt")},
            {"MOJMAPS", game("mappings@txt")},
            {"MERGED_MAPPINGS", own("mappings-merged@txt")},
            {"BINPATCH", both("/data/client.lzma", "/data/server.lzma")},
            {"MC_UNPACKED", game("unpacked")},
            {"MC_SLIM", game("slim")}};
  // The processors' outputs refer to MC_SLIM_SHA and MC_EXTRA_SHA. This flag must therefore be
  // true whenever the outputs flag of profile_processors is, or those placeholders would have no
  // value. Forge sets both and NeoForge neither.
  if (checksums) data["MC_SLIM_SHA"] = both("'de86b035d2da0f78940796bb95c39a932ed84834'",
                                             "'9e06bdd77ca6d95b2cced0bf372245f753eeb16a'");
  data["MC_EXTRA"] = game("extra");
  if (checksums) data["MC_EXTRA_SHA"] = both("'8c5a95cbce940cfdb304376ae9fea47968d02587'",
                                              "'13522e3278befd103064d91a199451df4cd2633f'");
  data["MC_SRG"] = game("srg");
  // The classifier is added to the loader's coordinate, so the patched client is kept beside the
  // loader's universal JAR, under the same version.
  data["PATCHED"] = both("[" + patched + ":client]", "[" + patched + ":server]");
  if (checksums) data["PATCHED_SHA"] = both("'4b6c41d915c857a006634a12b6cdf9e08451a4fd'",
                                             "'dfea6a18a4aabe6df02e04679d302f5ee1683537'");
  // The quotes make it literal text. NeoForge passes the game version and the NeoForm version
  // joined, Forge only its MCP version, 20230612.114412.
  data["MCP_VERSION"] = both("'" + mcp_version + "'", "'" + mcp_version + "'");
  return data;
}

// The processors in the real order: the server ones (left out of a client install) among them.
Json profile_processors(const Tools &t, const std::string &game, const std::string &mcp,
                        const std::string &mappings, const std::string &library_dir,
                        bool outputs) {
  // A braced list of plain strings passed as args becomes a JSON array, so each option and its
  // value end up as separate arguments.
  auto processor = [](const Tool &tool, Json args) {
    return Json{{"jar", tool.jar}, {"classpath", tool.classpath}, {"args", std::move(args)}};
  };
  // Limits a processor to one side by copying its members into a new object that already holds
  // "sides". A processor without that member runs for client and server alike.
  auto sided = [&](const char *side, Json p) {
    Json out{{"sides", Json::array({side})}};
    for (auto &[k, v] : p.items())
      out[k] = v;
    return out;
  };
  // The order matters, because later steps read what earlier ones write: MAPPINGS and MOJMAPS are
  // merged into MERGED_MAPPINGS, the splitter makes MC_SLIM, the renamer turns that into MC_SRG,
  // and the patcher makes PATCHED from it.
  Json list = Json::array();
  list.push_back(sided("server", processor(t.installertools,
                                           {"--task", "EXTRACT_FILES", "--archive", "{INSTALLER}",
                                            "--from", "data/unix_args.txt", "--to",
                                            "{ROOT}/libraries/" + library_dir + "/unix_args.txt"})));
  // Writes MC_UNPACKED, which the server's splitter step below takes as its input in place of the
  // game JAR.
  list.push_back(sided("server", processor(t.installertools,
                                           {"--task", "BUNDLER_EXTRACT", "--input",
                                            "{MINECRAFT_JAR}", "--output", "{MC_UNPACKED}",
                                            "--jar-only"})));
  // The "@zip" coordinate built here must equal the first name in the caller's list of profile
  // libraries, since that is what gets the mappings archive stored and listed.
  list.push_back(processor(t.installertools, {"--task", "MCP_DATA", "--input",
                                              "[" + mappings + ":" + mcp + "@zip]", "--output",
                                              "{MAPPINGS}", "--key", "mappings"}));
  list.push_back(processor(t.installertools, {"--task", "DOWNLOAD_MOJMAPS", "--version", game,
                                              "--side", "{SIDE}", "--output", "{MOJMAPS}"}));
  list.push_back(processor(t.installertools,
                           {"--task", "MERGE_MAPPING", "--left", "{MAPPINGS}", "--right",
                            "{MOJMAPS}", "--output", "{MERGED_MAPPINGS}", "--classes",
                            "--reverse-right"}));
  // The splitter appears once per side because the input differs: the client step reads the game
  // JAR itself, the server step the JAR unpacked earlier. The other arguments are the same.
  for (const char *side : {"client", "server"}) {
    Json split = sided(side, processor(t.jarsplitter,
                                       {"--input",
                                        std::string(side) == "client" ? "{MINECRAFT_JAR}"
                                                                      : "{MC_UNPACKED}",
                                        "--slim", "{MC_SLIM}", "--extra", "{MC_EXTRA}", "--srg",
                                        "{MERGED_MAPPINGS}"}));
    // Two pairs that each begin with a string become a JSON object, here one that maps each output
    // file to its expected checksum.
    if (outputs)
      split["outputs"] = {{"{MC_SLIM}", "{MC_SLIM_SHA}"}, {"{MC_EXTRA}", "{MC_EXTRA_SHA}"}};
    list.push_back(std::move(split));
  }
  list.push_back(processor(t.renamer, {"--input", "{MC_SLIM}", "--output", "{MC_SRG}", "--names",
                                       "{MERGED_MAPPINGS}", "--ann-fix", "--ids-fix", "--src-fix",
                                       "--record-fix"}));
  // For the client BINPATCH is data/client.lzma, the entry that installer() fills with the patched
  // client.
  list.push_back(processor(t.patcher, {"--clean", "{MC_SRG}", "--output", "{PATCHED}", "--apply",
                                       "{BINPATCH}"}));
  return list;
}

// Every processor program and class-path entry once, in order.
std::vector<std::string> tool_libraries(const Tools &t) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The class path comes before the program, and only the first occurrence counts. The four
  // NeoForge tools give 13 names: ten from installertools, then one new one from each of the
  // others. Whole coordinates are compared, so Forge keeps both jopt-simple 5.0.4 and 6.0-alpha-3.
  for (const Tool *tool : {&t.installertools, &t.jarsplitter, &t.renamer, &t.patcher}) {
    for (const auto &name : tool->classpath)
      if (seen.insert(name).second) out.push_back(name);
    if (seen.insert(tool->jar).second) out.push_back(tool->jar);
  }
  return out;
}

// "${library_directory}/<path>" of each library, joined by "${classpath_separator}".
std::string module_path(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &name : names) {
    // The separator goes between entries only, so an empty list gives an empty string. Both
    // placeholders stay in the text for the launcher to fill in, as the folder and the separator
    // depend on the machine.
    if (!out.empty()) out += "${classpath_separator}";
    out += "${library_directory}/" + maven_path(name);
  }
  return out;
}

// Builds the JVM arguments that both loaders share. The on_path names must also be among the
// version document's libraries, or the module path would point at files the launcher was never
// told to fetch. Only Forge passes merge_modules.
Json module_arguments(const std::string &ignore_list, const std::vector<std::string> &on_path,
                      std::optional<std::string> merge_modules) {
  Json jvm = Json::array({"-Djava.net.preferIPv6Addresses=system", "-DignoreList=" + ignore_list});
  if (merge_modules) jvm.push_back("-DmergeModules=" + *merge_modules);
  // "-p" has to stay last in this list, because the next element added is its value, the module
  // path.
  for (const char *a : {"-DlibraryDirectory=${library_directory}", "-p"})
    jvm.push_back(a);
  jvm.push_back(module_path(on_path));
  // Options and their values are separate elements, so the order within each pair matters. The
  // target cpw.mods.securejarhandler is the module name that shape_of gives that library's JAR.
  for (const char *a : {"--add-modules", "ALL-MODULE-PATH", "--add-opens",
                        "java.base/java.util.jar=cpw.mods.securejarhandler", "--add-opens",
                        "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
                        "java.base/sun.security.util=cpw.mods.securejarhandler", "--add-exports",
                        "jdk.naming.dns/com.sun.jndi.dns=java.naming"})
    jvm.push_back(a);
  return jvm;
}

// The demo game's classes as the loader's "minecraft" module, which is what a patched client is.
std::expected<std::string, std::string> patched_client(std::string_view client) {
  // Automatic-Module-Name fixes the module's name, which would otherwise be derived from the JAR's
  // file name. The empty line ends the manifest's main section.
  const std::string manifest =
      "Manifest-Version: 1.0\r\nAutomatic-Module-Name: minecraft\r\n\r\n";
  archive::ZipWriter zip;
  // A failed copy is not passed on as an error. The half-filled ZIP is dropped, and a small JAR
  // with the same module name, "minecraft", is returned instead.
  if (auto copied = copy_jar_entries(client, zip, manifest); !copied) {
    // Without the demo game the client is a text JAR: the package alone stands in.
    auto jar = small_jar("patched-client", {{"net.minecraft.client.main"}, "minecraft"});
    if (!jar) return std::unexpected(jar.error());
    return std::move(*jar);
  }
  auto bytes = zip.finish();
  if (!bytes) return std::unexpected(std::string("cannot build the patched client"));
  return std::move(*bytes);
}

// Stores NeoForge's libraries and installer. The library entries come first, because the profile
// and the version document contain them with their checksums; the installer, which holds both
// documents, comes last.
std::expected<void, std::string> write_neoforge21(LoaderWriter &lw, std::string_view patched) {
  const std::string v(kNeoForge21Version);
  const std::string game(kLaterReleaseId);
  const std::string neoform = "20240808.144430";
  // The game version and the NeoForm version joined by a hyphen. It is the version of the mappings
  // archive and of the files made from the game, so all of them must use this one string.
  const std::string mcp = game + "-" + neoform;
  const Tools tools{
      {"net.neoforged.installertools:installertools:2.1.2",
       {"net.neoforged.installertools:installertools:2.1.2", "net.neoforged:srgutils:1.0.0",
        "net.md-5:SpecialSource:1.11.0", "net.sf.jopt-simple:jopt-simple:5.0.4",
        "com.google.guava:guava:20.0", "com.opencsv:opencsv:4.4", "org.ow2.asm:asm-commons:9.3",
        "org.ow2.asm:asm-tree:9.3", "org.ow2.asm:asm:9.3", "org.apache.commons:commons-text:1.3"}},
      {"net.neoforged.installertools:jarsplitter:2.1.2",
       {"net.neoforged.installertools:jarsplitter:2.1.2", "net.sf.jopt-simple:jopt-simple:5.0.4",
        "net.neoforged:srgutils:1.0.0"}},
      {"net.neoforged:AutoRenamingTool:2.0.3:all", {"net.neoforged:AutoRenamingTool:2.0.3:all"}},
      {"net.neoforged.installertools:binarypatcher:2.1.2:fatjar",
       {"net.neoforged.installertools:binarypatcher:2.1.2:fatjar"}}};
  // The list opens with the mappings archive that the MCP_DATA processor reads. The tools'
  // libraries follow without repeats, and the loader's universal JAR closes it.
  std::vector<std::string> profile_names = {"net.neoforged:neoform:" + mcp + "@zip"};
  for (auto &name : tool_libraries(tools))
    profile_names.push_back(name);
  profile_names.push_back("net.neoforged:neoforge:" + v + ":universal");
  Json profile_libraries = Json::array();
  for (const auto &name : profile_names) {
    // The game's own libraries come from Mojang's repository, the rest from NeoForge's.
    const bool mojang = kind_of(name) == "net.sf.jopt-simple:jopt-simple";
    auto entry = lw.library(mojang ? kMojangLibraries : kNeoForgeMaven, name);
    if (!entry) return std::unexpected(entry.error());
    profile_libraries.push_back(std::move(*entry));
  }
  // Used twice, for the library entries and for the "-p" argument, so the two cannot drift apart.
  const std::vector<std::string> on_module_path = {
      "cpw.mods:bootstraplauncher:2.0.2",   "cpw.mods:securejarhandler:3.0.8",
      "org.ow2.asm:asm-commons:9.10.1",     "org.ow2.asm:asm-util:9.10.1",
      "org.ow2.asm:asm-analysis:9.10.1",    "org.ow2.asm:asm-tree:9.10.1",
      "org.ow2.asm:asm:9.10.1",             "net.neoforged:JarJarFileSystems:0.4.1"};
  auto own = lw.libraries(kNeoForgeMaven, {"net.neoforged.fancymodloader:earlydisplay:4.0.43",
                                           "net.neoforged.fancymodloader:loader:4.0.43",
                                           "net.neoforged:bus:8.0.5", "cpw.mods:modlauncher:11.0.5",
                                           "net.neoforged:mergetool:2.0.0:api"});
  auto modules = lw.libraries(kNeoForgeMaven, on_module_path);
  auto mojang = lw.libraries(kMojangLibraries,
                             {"net.sf.jopt-simple:jopt-simple:5.0.4", "org.slf4j:slf4j-api:2.0.9",
                              "org.apache.logging.log4j:log4j-slf4j2-impl:2.22.1",
                              "com.google.guava:guava:32.1.2-jre"});
  // All three lists are built before any is checked. If several fail, the first in the order own,
  // modules, mojang supplies the error.
  if (!own || !modules || !mojang)
    return std::unexpected(!own ? own.error() : !modules ? modules.error() : mojang.error());
  Json version_libraries = std::move(*own);
  // The entries are moved out, so modules and mojang must not be read after this loop. The
  // document lists the loader's own libraries first, then the module path, then Mojang's.
  for (auto *more : {&*modules, &*mojang})
    for (auto &entry : *more)
      version_libraries.push_back(std::move(entry));

  // The "version" here must be the same text as the "id" of the version document below, which is
  // the version the installer creates. Both flags are false, so there are neither checksums in the
  // data nor outputs on the processors.
  Json profile{{"spec", 1},
               {"profile", "NeoForge"},
               {"version", "neoforge-" + v},
               {"icon", "data:image/png;base64,AAABAAEAgIAAAAEAIAAoCAEAFgAAACgAAACAAAAAAAEAAAEAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
               {"minecraft", game},
               {"json", "/version.json"},
               {"logo", "/big_logo.png"},
               {"welcome", "Welcome to the simple NeoForge installer"},
               {"mirrorList", "https://mirrors.neoforged.net"},
               {"hideExtract", true},
               {"data", profile_data(mcp, "net.neoforged:neoform", "net.neoforged:neoforge:" + v,
                                     mcp, false)},
               {"processors", profile_processors(tools, game, mcp, "net.neoforged:neoform",
                                                 "net/neoforged/neoforge/" + v, false)},
               {"libraries", profile_libraries},
               {"serverJarPath", "{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/"
                                 "server-{MINECRAFT_VERSION}.jar"}};
  // inheritsFrom names the game version that this document builds on, so it lists only what the
  // loader adds. The game arguments alternate between an option and its value and repeat the
  // versions used above.
  Json version{{"id", "neoforge-" + v},
               {"time", kTime},
               {"releaseTime", kTime},
               {"type", "release"},
               {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
               {"inheritsFrom", game},
               {"libraries", version_libraries},
               {"arguments",
                {{"game", Json::array({"--fml.neoForgeVersion", v, "--fml.fmlVersion", "4.0.43",
                                       "--fml.mcVersion", game, "--fml.neoFormVersion", neoform,
                                       "--launchTarget", "forgeclient"})},
                 {"jvm", module_arguments("client-extra,${version_name}.jar", on_module_path,
                                          std::nullopt)}}}};
  return lw.installer(neoforge21_installer_route(), profile, version, "--install-client", patched);
}

// Does for Forge what write_neoforge21 does for NeoForge, with checksums and processor outputs
// switched on and each library taken from Forge's repository.
std::expected<void, std::string> write_forge(LoaderWriter &lw, std::string_view patched) {
  const std::string game(kReleaseId);
  // Game and loader version joined by a hyphen, which is how Forge versions its artifacts. The id
  // of the version document differs: it has "-forge-" between the two.
  const std::string both = game + "-" + std::string(kForgeVersion);
  const std::string mcp_version = "20230612.114412";
  const std::string mcp = game + "-" + mcp_version;
  // The tools ask for different versions of the same libraries, such as ASM 9.6 and 9.2. Each
  // version is a coordinate of its own and gets its own file.
  const Tools tools{
      {"net.minecraftforge:installertools:1.4.1",
       {"net.sf.jopt-simple:jopt-simple:6.0-alpha-3", "com.google.code.gson:gson:2.10.1",
        "net.minecraftforge:srgutils:0.5.6", "org.ow2.asm:asm-commons:9.6",
        "org.ow2.asm:asm-tree:9.6", "org.ow2.asm:asm:9.6"}},
      {"net.minecraftforge:jarsplitter:1.1.4",
       {"net.sf.jopt-simple:jopt-simple:5.0.4", "net.minecraftforge:srgutils:0.4.3"}},
      {"net.minecraftforge:ForgeAutoRenamingTool:0.1.22:all",
       {"net.sf.jopt-simple:jopt-simple:6.0-alpha-3", "org.ow2.asm:asm-commons:9.2",
        "org.ow2.asm:asm-tree:9.2", "org.ow2.asm:asm:9.2", "net.minecraftforge:srgutils:0.4.9"}},
      {"net.minecraftforge:binarypatcher:1.1.1",
       {"commons-io:commons-io:2.4", "com.google.guava:guava:25.1-jre",
        "net.sf.jopt-simple:jopt-simple:5.0.4", "com.github.jponge:lzma-java:1.3"}}};
  std::vector<std::string> profile_names = {"de.oceanlabs.mcp:mcp_config:" + mcp + "@zip"};
  for (auto &name : tool_libraries(tools))
    profile_names.push_back(name);
  // The loader's own language providers: its bootstrap finds them in the libraries folder.
  for (const char *artifact : {"fmlcore", "javafmllanguage", "lowcodelanguage", "mclanguage"})
    profile_names.push_back("net.minecraftforge:" + std::string(artifact) + ":" + both);
  profile_names.push_back("net.minecraftforge:forge:" + both + ":universal");
  auto profile_libraries = lw.libraries(kForgeMaven, profile_names);
  // Each of these eight coordinates appears again in the version libraries below, which are
  // written out by hand here. A version changed in one list must be changed in the other, or the
  // module path names a file that is not listed.
  const std::vector<std::string> on_module_path = {
      "cpw.mods:bootstraplauncher:1.1.2", "cpw.mods:securejarhandler:2.1.10",
      "org.ow2.asm:asm-commons:9.7",      "org.ow2.asm:asm-util:9.7",
      "org.ow2.asm:asm-analysis:9.7",     "org.ow2.asm:asm-tree:9.7",
      "org.ow2.asm:asm:9.7",              "net.minecraftforge:JarJarFileSystems:0.3.19"};
  auto version_libraries = lw.libraries(
      kForgeMaven,
      {"cpw.mods:securejarhandler:2.1.10", "org.ow2.asm:asm:9.7", "org.ow2.asm:asm-commons:9.7",
       "org.ow2.asm:asm-tree:9.7", "org.ow2.asm:asm-util:9.7", "org.ow2.asm:asm-analysis:9.7",
       "net.minecraftforge:accesstransformers:8.0.4", "net.minecraftforge:eventbus:6.0.5",
       "cpw.mods:modlauncher:10.0.9", "net.minecraftforge:mergetool:1.1.5:api",
       "cpw.mods:bootstraplauncher:1.1.2", "net.minecraftforge:JarJarFileSystems:0.3.19",
       "net.minecraftforge:fmlloader:" + both, "net.minecraftforge:fmlearlydisplay:" + both});
  // Both lists have been attempted by now; if both failed, the profile's error is reported.
  if (!profile_libraries || !version_libraries)
    return std::unexpected(!profile_libraries ? profile_libraries.error()
                                              : version_libraries.error());

  // No "hideExtract" here, as in the real one.
  Json profile{{"_comment_", Json::array({"Please do not automate the download and installation "
                                          "of Forge."})},
               {"spec", 1},
               {"profile", "forge"},
               {"version", game + "-forge-" + std::string(kForgeVersion)},
               {"path", Json()},
               {"minecraft", game},
               {"serverJarPath", "{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/"
                                 "server-{MINECRAFT_VERSION}.jar"},
               {"data", profile_data(mcp, "de.oceanlabs.mcp:mcp_config",
                                     "net.minecraftforge:forge:" + both, mcp_version, true)},
               {"processors", profile_processors(tools, game, mcp, "de.oceanlabs.mcp:mcp_config",
                                                 "net/minecraftforge/forge/" + both, true)},
               {"libraries", *profile_libraries},
               {"icon", "data:image/png;base64,AAABAAEAgIAAAAEAIAAoCAEAFgAAACgAAACAAAAAAAEAAAEAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
               {"json", "/version.json"},
               {"logo", "/big_logo.png"},
               {"mirrorList", "https://files.minecraftforge.net/mirrors-2.0.json"},
               {"welcome", "Welcome to the simple Forge installer."}};
  // Names stand without versions: first the eight artifacts on the module path, then among others
  // the four language providers added to the profile above. "${version_name}.jar" stays for the
  // launcher to fill in. An artifact added to on_module_path belongs here too.
  const std::string ignore_list =
      "bootstraplauncher,securejarhandler,asm-commons,asm-util,asm-analysis,asm-tree,asm,"
      "JarJarFileSystems,client-extra,fmlcore,javafmllanguage,lowcodelanguage,mclanguage,forge-,"
      "${version_name}.jar";
  // The "id" repeats the profile's "version". "logging" is an empty object, unlike the profile's
  // "path", where Json() gives null. The merge list passed to module_arguments is what adds the
  // -DmergeModules option, which NeoForge's document lacks.
  Json version{{"_comment_", Json::array({"Please do not automate the download and installation "
                                          "of Forge."})},
               {"id", game + "-forge-" + std::string(kForgeVersion)},
               {"time", kTime},
               {"releaseTime", kTime},
               {"inheritsFrom", game},
               {"type", "release"},
               {"logging", Json::object()},
               {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
               {"libraries", *version_libraries},
               {"arguments",
                {{"game", Json::array({"--launchTarget", "forgeclient", "--fml.forgeVersion",
                                       std::string(kForgeVersion), "--fml.mcVersion", game,
                                       "--fml.forgeGroup", "net.minecraftforge", "--fml.mcpVersion",
                                       mcp_version})},
                 {"jvm", module_arguments(ignore_list, on_module_path,
                                          "jna-5.10.0.jar,jna-platform-5.10.0.jar")}}}};
  return lw.installer(forge_installer_route(), profile, version, "--installClient", patched);
}

} // namespace

// write_neoforge21 stores the installer under this same route, so whoever asks here gets the place
// where the file was put. The version appears twice, as the folder and in the file name, as the
// Maven layout requires.
std::string neoforge21_installer_route() {
  const std::string v(kNeoForge21Version);
  return std::string(kNeoForgeMavenPrefix) + "/releases/net/neoforged/neoforge/" + v +
         "/neoforge-" + v + "-installer.jar";
}

std::string forge_installer_route() {
  // The joined version must match the one in write_forge, whose documents name the loader's
  // artifacts by it.
  const std::string both = std::string(kReleaseId) + "-" + std::string(kForgeVersion);
  return std::string(kForgeMavenPrefix) + "/net/minecraftforge/forge/" + both + "/forge-" + both +
         "-installer.jar";
}

std::expected<void, std::string> write_installer_loaders(Writer &w, const WorldOptions &options,
                                                         std::string_view client) {
  auto patched = patched_client(client);
  if (!patched) return std::unexpected(patched.error());
  // One instance for both calls, so the second loader reuses the bytes of the coordinates they
  // share. Both installers also receive the same patched client.
  LoaderWriter lw(w, options);
  if (auto r = write_neoforge21(lw, *patched); !r) return r;
  return write_forge(lw, *patched);
}

} // namespace corvane::mirror

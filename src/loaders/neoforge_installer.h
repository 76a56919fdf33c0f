// The two documents of a Forge or NeoForge installer JAR: the install profile, which drives the
// installer's processors, and the version document it writes for the game's own launcher; and
// what a client install of that profile makes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loaders/loader_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

// Every field of a real profile may be left out (Forge's have no "hideExtract", for one): what is
// not there reads as empty.
struct DataEntry {
  std::string client;
  std::string server;
};

struct Processor {
  std::vector<std::string> sides; // empty when the key is missing: every side
  std::string jar;
  std::vector<std::string> classpath;
  std::vector<std::string> args;
  // The files it writes, as "{DATA_KEY}" or a path, each with the checksum it must have.
  std::map<std::string, std::string> outputs;
};

struct NeoForgeArtifact {
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  std::string path;
};

struct NeoForgeLibraryDownloads {
  NeoForgeArtifact artifact;
};

struct NeoForgeLibrary {
  std::string name;
  NeoForgeLibraryDownloads downloads;
};

// install_profile.json, as far as a launch reads it.
struct NeoForgeMetaData {
  std::string version;   // the id of the version document the installer writes
  std::string minecraft; // the game version
  std::string json;      // the installer's entry of that document
  std::unordered_map<std::string, DataEntry> data;
  std::vector<Processor> processors;
  std::vector<NeoForgeLibrary> libraries;
};

// The profile and the installer's version document (read for the host).
using NeoForgeInstallerMetadata = std::pair<NeoForgeMetaData, LoaderDocument>;

// Reads both documents out of the installer JAR: "install_profile.json", then "version.json".
// A document that cannot be read is an error naming it and the installer. Blocking file work;
// callers that have other work meanwhile run it on a branch of their own.
std::expected<NeoForgeInstallerMetadata, QueryError>
read_neoforge_installer_metadata(const std::filesystem::path &installer);

// An install profile's text (install_profile.json); errors name `source`, its file.
std::expected<NeoForgeMetaData, std::string> read_install_profile_text(std::string_view text,
                                                                       std::string_view source);

// What a client install of `profile` writes, below the game folder ('/'-separated paths, each
// once, in the order the processors write them): the version document
// ("versions/<version>/<version>.json"), then the files of every processor whose sides are
// absent or name "client": those after its "--output", "--slim" and "--extra" arguments and those
// its "outputs" name. Such a file is a "{DATA_KEY}" whose client value is a "[coordinate]" (below
// "libraries/"), a "[coordinate]" itself, or a "{ROOT}/..." path. A value that is a quoted literal
// or an installer entry ("/data/...") names no file of the game folder.
// Errors name `source` (the profile's file): a "{KEY}" that is neither data nor the installer's
// own, a data path that leaves the libraries folder, an output outside the game folder, a library
// name with fewer than three pieces, a version id that is no file name.
std::expected<std::vector<std::string>, std::string>
installer_client_outputs(const NeoForgeMetaData &profile, std::string_view source);

} // namespace corvane::loaders

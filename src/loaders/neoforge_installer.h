// The two documents of a NeoForge installer JAR: the install profile and the version description.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loaders/version.h"

namespace corvane::loaders {

struct DataEntry {
  std::string client;
  std::string server;
};

struct Processor {
  std::vector<std::string> sides; // empty when the key is missing
  std::string jar;
  std::vector<std::string> classpath;
  std::vector<std::string> args;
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

// install_profile.json
struct NeoForgeMetaData {
  std::int32_t spec = 0;
  std::string profile;
  std::string version;
  std::string icon;
  std::string minecraft;
  std::string json;
  std::string logo;
  std::string welcome;
  std::string mirror_list;
  bool hide_extract = false;
  std::unordered_map<std::string, DataEntry> data;
  std::vector<Processor> processors;
  std::vector<NeoForgeLibrary> libraries;
  std::string server_jar_path;
};

struct NeoForgeArguments {
  std::vector<std::string> game;
  std::vector<std::string> jvm;
};

// version.json
struct NeoForgeVersionMeta {
  std::string id;
  std::string time;
  std::string release_time;
  std::string type;
  std::string main_class;
  std::string inherits_from;
  NeoForgeArguments arguments;
  std::vector<NeoForgeLibrary> libraries;
};

using NeoForgeInstallerMetadata = std::pair<NeoForgeMetaData, NeoForgeVersionMeta>;

// Reads both documents out of the installer JAR: "install_profile.json", then "version.json".
// Blocking file work; callers that have other work meanwhile run it on a branch of their own.
std::expected<NeoForgeInstallerMetadata, QueryError>
read_neoforge_installer_metadata(const std::filesystem::path &installer);

} // namespace corvane::loaders

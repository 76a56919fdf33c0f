// The records of the game's version manifest (version 2) and version document, as published:
// nothing here is selected, converted or verified. Members are the documents' keys in snake case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::loaders {

struct Latest {
  std::string release;
  std::string snapshot;
};

struct VersionInfo {
  std::string id;
  std::string type;
  std::string url; // absolute address of the version document
  std::string time;
  std::string release_time;
  std::string sha1;
  std::int32_t compliance_level = 0; // signed here, unsigned in the version document
};

struct PistonMetaManifest {
  Latest latest;
  std::vector<VersionInfo> versions;
};

struct VanillaAssetIndex {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> total_size;
  std::string url;
};

struct VanillaJavaVersion {
  std::string component;
  std::uint32_t major_version = 0;
};

struct DownloadEntry {
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};

struct Downloads {
  std::optional<DownloadEntry> client;
  std::optional<DownloadEntry> server;
  std::optional<DownloadEntry> windows_server;
  std::optional<DownloadEntry> client_mappings;
  std::optional<DownloadEntry> server_mappings;
};

struct Artifact {
  std::string path;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::unordered_map<std::string, Artifact>> classifiers;
};

struct RuleOS {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version = {}; // a regular expression over the OS version
};

struct Rule {
  std::string action;
  std::optional<RuleOS> os;
  std::optional<std::unordered_map<std::string, bool>> features;
};

struct VanillaLibrary {
  std::string name;
  LibraryDownloads downloads;
  std::optional<std::vector<Rule>> rules; // an empty list differs from no list
  std::optional<std::unordered_map<std::string, std::string>> natives;
};

// Elements are kept untyped, whatever their kind; the library-list rules decide which are used.
struct VanillaArguments {
  std::vector<nlohmann::json> game;
  std::vector<nlohmann::json> jvm;
};

struct DownloadEntryWithId {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
};

struct LoggingEntry {
  std::string argument;
  DownloadEntryWithId file;
  std::string type;
};

struct Logging {
  std::optional<LoggingEntry> client;
};

struct VanillaMetaData {
  std::string id;
  std::string main_class;
  std::string type;
  std::string release_time;
  std::string time;
  std::optional<std::uint32_t> minimum_launcher_version;
  VanillaAssetIndex asset_index;
  std::string assets;
  std::optional<std::uint32_t> compliance_level;
  std::optional<VanillaJavaVersion> java_version;
  Downloads downloads;
  std::vector<VanillaLibrary> libraries;
  std::optional<std::string> minecraft_arguments;
  std::optional<VanillaArguments> arguments;
  std::optional<Logging> logging;
};

} // namespace corvane::loaders

// The launch-ready version model shared by every loader, the metadata cache, the installer and the
// launch pipeline: Version and its parts, the query answers and selectors, the loader kind, the
// version request and the error of every metadata operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

namespace corvane::loaders {

struct MainClass {
  std::string main_class;
  bool operator==(const MainClass &) const = default;
};

struct JavaVersion {
  std::uint8_t major_version = 0;
  bool operator==(const JavaVersion &) const = default;
};

struct Arguments {
  std::vector<std::string> game;
  // Absent: the document gave no argument lists at all (only a single game-argument text).
  std::optional<std::vector<std::string>> jvm;
  bool operator==(const Arguments &) const = default;
};

// Four distinct kinds of downloadable file with the same fields; the installer treats each kind
// on its own (class path, unpacked natives, client JAR, mods).
struct Library {
  std::string name;
  std::optional<std::string> url = {};
  std::optional<std::string> path = {};
  std::optional<std::string> sha1 = {};
  std::optional<std::uint64_t> size = {};
  bool operator==(const Library &) const = default;
};

struct Client {
  std::string name;
  std::optional<std::string> url = {};
  std::optional<std::string> path = {};
  std::optional<std::string> sha1 = {};
  std::optional<std::uint64_t> size = {};
  bool operator==(const Client &) const = default;
};

struct Native {
  std::string name;
  std::optional<std::string> url = {};
  std::optional<std::string> path = {};
  std::optional<std::string> sha1 = {};
  std::optional<std::uint64_t> size = {};
  bool operator==(const Native &) const = default;
};

struct Mods {
  std::string name;
  std::optional<std::string> url = {};
  std::optional<std::string> path = {};
  std::optional<std::string> sha1 = {};
  std::optional<std::uint64_t> size = {};
  bool operator==(const Mods &) const = default;
};

struct AssetIndex {
  std::string id;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> total_size = {};
  bool operator==(const AssetIndex &) const = default;
};

// The client's logging configuration: the file below assets/log_configs/ and the JVM argument
// that names it ("${path}" standing for the file).
struct LoggingConfig {
  std::string argument;
  std::string id; // the file name
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  bool operator==(const LoggingConfig &) const = default;
};

struct Asset {
  std::string hash;
  std::uint64_t size = 0;
  std::optional<std::string> url;
  bool operator==(const Asset &) const = default;
};

struct AssetsFile {
  std::unordered_map<std::string, Asset> objects;
  bool operator==(const AssetsFile &) const = default;
};

struct Version {
  MainClass main_class;
  JavaVersion java_version;
  Arguments arguments;
  std::vector<Library> libraries;
  std::optional<std::vector<Mods>> mods;
  std::optional<std::vector<Native>> natives;
  std::optional<Client> client;
  std::optional<AssetIndex> assets_index;
  std::optional<AssetsFile> assets;
  std::optional<LoggingConfig> logging = {};
  bool operator==(const Version &) const = default;
};

// The answer of a metadata query; the alternative's index is its number (JavaVersion 0 ...
// Version 9).
using VersionQueryPart =
    std::variant<JavaVersion, MainClass, std::vector<Library>, std::vector<Mods>,
                 std::vector<Native>, AssetIndex, AssetsFile, Client, Arguments, Version>;

// Which part of the version data a query wants, per loader.
enum class VanillaQuery : std::uint8_t {
  JavaVersion = 0,
  MainClass = 1,
  Libraries = 2,
  Natives = 3,
  AssetsIndex = 4,
  Assets = 5,
  Client = 6,
  Arguments = 7,
  Version = 8,
};
enum class FabricQuery : std::uint8_t { Libraries = 0, Arguments = 1, MainClass = 2, Version = 3 };
enum class QuiltQuery : std::uint8_t { MainClass = 0, Libraries = 1, Arguments = 2, Version = 3 };
enum class NeoForgeQuery : std::uint8_t { Version = 3 };

enum class LoaderKind : std::uint8_t {
  Fabric = 0,
  NeoForge = 1,
  Optifine = 2,
  Quilt = 3,
  Vanilla = 4,
  Forge = 5,
  PellixUpdater = 6,
};

// The loader family whose metadata answers a request of this kind. Kinds without loader metadata
// of their own (Optifine, Forge, PellixUpdater) get the plain vanilla version; a Forge
// installation is prepared by the launch pipeline itself.
enum class LoaderFamily : std::uint8_t { Vanilla, Fabric, Quilt, NeoForge };
LoaderFamily loader_family(LoaderKind kind);

// The version to resolve, built by the launch pipeline from the instance.
struct VersionRequest {
  std::string name = {}; // keys the metadata caches; "<name>.jar" is the client JAR's file name
  LoaderKind loader = LoaderKind::Vanilla;
  std::string loader_version = {};
  std::string game_version = {}; // looked up in the version manifest
  std::filesystem::path game_dir = {};
  // The stored copies of the documents serve before any service is asked (an installed instance
  // whose install marker holds); without one, the services are asked as usual.
  bool prefer_stored = false;
  // Only what the launch arguments need: the asset index's entry, not its objects (the index
  // file is not read). A launch that trusts its install marker asks this; the install scan then
  // reads the objects' names and sizes itself.
  bool arguments_only = false;
};

// The error of every metadata operation. The foreign payloads (HTTP client, JSON reader, I/O)
// are kept as their display texts.
struct QueryError {
  enum class Kind : std::uint8_t {
    Network = 0,
    Json = 1,
    Io = 2,
    VersionNotFound = 3,
    MissingField = 4,
    AssetsFetch = 5,
    Conversion = 6,
    UnsupportedLoader = 7,
    InvalidMetadata = 8,
  };
  Kind kind = Kind::InvalidMetadata;
  // The payload's display text: the HTTP client's or JSON reader's error text, the OS error text,
  // the game version, the field name, the address or the message; empty for InvalidMetadata.
  std::string detail;
  // For Network errors of the body-decoding kind: the reader's message, kept for diagnosis only
  // and never part of the display text.
  std::string cause;

  static QueryError network(std::string http_error_text, std::string cause = {});
  static QueryError json(std::string reader_error_text);
  static QueryError io(const std::error_code &ec);
  // An OS error at a file or folder being written: the text names the path (for a missing
  // permission, the nearest folder that exists).
  static QueryError io_at(const std::filesystem::path &target, const std::error_code &ec);
  static QueryError version_not_found(std::string game_version);
  static QueryError missing_field(std::string field);
  static QueryError assets_fetch(std::string url);
  static QueryError conversion(std::string message);
  static QueryError unsupported_loader(std::string text);
  static QueryError invalid_metadata();

  // The display text, as query_error_display gives it.
  std::string message() const;
  bool operator==(const QueryError &) const = default;
};

std::string query_error_display(const QueryError &error);

// Debug texts: "Type { field: value, ... }", texts quoted with escapes, None / Some(value),
// lists in brackets, the objects map in braces, a query answer as "Alternative(value)".
std::string debug_text(const MainClass &v);
std::string debug_text(const JavaVersion &v);
std::string debug_text(const Arguments &v);
std::string debug_text(const Library &v);
std::string debug_text(const Client &v);
std::string debug_text(const Native &v);
std::string debug_text(const Mods &v);
std::string debug_text(const AssetIndex &v);
std::string debug_text(const Asset &v);
std::string debug_text(const AssetsFile &v);
std::string debug_text(const Version &v);
std::string debug_text(const VersionQueryPart &v);
std::string debug_text(LoaderKind v);
std::string debug_text(const VersionRequest &v);

// The name of a query answer's alternative ("JavaVersion" ... "Version").
std::string_view query_part_name(const VersionQueryPart &part);

// A deep copy in the same order (for callers that change a shared list).
std::vector<Library> clone_library_list(const std::vector<Library> &libraries);

} // namespace corvane::loaders

// Reading install_profile.json and version.json out of a Forge or NeoForge installer JAR, and
// the files a client install of the profile writes.
#include "loaders/neoforge_installer.h"

#include <algorithm>
#include <set>

#include "archive/zip_reader.h"
#include "loaders/loader_libraries.h"
#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::json {

// Reads an installer JAR's two JSON documents and works out, from the first of them, which files a
// client install leaves below the game folder. The Record specialisations map JSON keys to struct
// members for json::from_json. read_neoforge_installer_metadata opens the JAR, passes the profile
// text through read_install_profile_text and then reads the version document, stopping at the
// first failure. installer_client_outputs needs no JAR: it takes a parsed profile, checks it, and
// resolves processor arguments into relative paths. Nothing here writes to disk or keeps state
// between calls.
template <> struct Record<loaders::DataEntry> {
  static constexpr std::string_view name = "DataEntry";
  static auto fields() {
    using T = loaders::DataEntry;
    return std::make_tuple(optional("client", &T::client), optional("server", &T::server));
  }
};

template <> struct Record<loaders::Processor> {
  static constexpr std::string_view name = "Processor";
  static auto fields() {
    using T = loaders::Processor;
    // With no "sides" the list stays empty, which installer_client_outputs takes as including the
    // client.
    return std::make_tuple(defaulted("sides", &T::sides), optional("jar", &T::jar),
                           optional("classpath", &T::classpath), optional("args", &T::args),
                           optional("outputs", &T::outputs));
  }
};

template <> struct Record<loaders::NeoForgeArtifact> {
  static constexpr std::string_view name = "NeoForgeArtifact";
  static auto fields() {
    using T = loaders::NeoForgeArtifact;
    return std::make_tuple(optional("sha1", &T::sha1), optional("size", &T::size),
                           optional("url", &T::url), optional("path", &T::path));
  }
};

template <> struct Record<loaders::NeoForgeLibraryDownloads> {
  static constexpr std::string_view name = "NeoForgeLibraryDownloads";
  static auto fields() {
    using T = loaders::NeoForgeLibraryDownloads;
    return std::make_tuple(optional("artifact", &T::artifact));
  }
};

template <> struct Record<loaders::NeoForgeLibrary> {
  static constexpr std::string_view name = "NeoForgeLibrary";
  static auto fields() {
    using T = loaders::NeoForgeLibrary;
    // The name is the one key these records mark as required; installer_client_outputs later
    // splits it as a coordinate.
    return std::make_tuple(required("name", &T::name), optional("downloads", &T::downloads));
  }
};

template <> struct Record<loaders::NeoForgeMetaData> {
  static constexpr std::string_view name = "NeoForgeMetaData";
  static auto fields() {
    using T = loaders::NeoForgeMetaData;
    return std::make_tuple(optional("version", &T::version), optional("minecraft", &T::minecraft),
                           optional("json", &T::json), optional("data", &T::data),
                           optional("processors", &T::processors),
                           optional("libraries", &T::libraries));
  }
};

} // namespace corvane::json

namespace corvane::loaders {

namespace {

// "<installer>!/<entry>", the way a JAR's entry is named.
std::string entry_source(const std::filesystem::path &installer, std::string_view entry) {
  // For an installer "a.jar" and the entry "version.json" this gives "a.jar!/version.json", the
  // prefix of the parse errors below.
  return platform::path_to_utf8(installer) + "!/" + std::string(entry);
}

std::expected<archive::ZipReader, QueryError>
open_installer(const std::filesystem::path &installer) {
  auto jar = archive::ZipReader::open(installer);
  if (jar) return std::move(*jar);
  const auto &error = jar.error();
  // An Open error carries the system's I/O error, so its reason is reported; the other kinds
  // describe the archive itself.
  if (error.kind == archive::ArchiveError::Kind::Open)
    return std::unexpected(
        QueryError::conversion("Failed to open installer JAR: " + util::io_error_text(error.io)));
  return std::unexpected(QueryError::conversion("Failed to open ZIP archive: " + error.message()));
}

// The entry's text, valid UTF-8.
std::expected<std::string, QueryError> read_entry(const archive::ZipReader &jar,
                                                  std::string_view entry) {
  const archive::ZipEntry *found = jar.find(entry);
  auto missing = [&] {
    return QueryError::missing_field(std::string(entry) + " in installer JAR");
  };
  if (found == nullptr) return std::unexpected(missing());
  auto text = jar.read(*found);
  // An entry that cannot even be opened (encrypted, an unknown method) counts as missing.
  if (!text && text.error().kind == archive::ArchiveError::Kind::Unsupported)
    return std::unexpected(missing());
  if (!text)
    return std::unexpected(QueryError::conversion("Failed to read " + std::string(entry) + ": " +
                                                  text.error().message()));
  // Checked before the text reaches a JSON parser, so bad bytes are reported against the entry
  // name and not as a syntax error.
  if (!platform::is_valid_utf8(*text))
    return std::unexpected(QueryError::conversion("Failed to read " + std::string(entry) +
                                                  ": stream did not contain valid UTF-8"));
  return std::move(*text);
}

} // namespace

// The error is plain text, which leaves the choice of QueryError kind to the caller;
// read_neoforge_installer_metadata wraps it as a JSON error.
std::expected<NeoForgeMetaData, std::string> read_install_profile_text(std::string_view text,
                                                                       std::string_view source) {
  auto profile = json::from_json<NeoForgeMetaData>(text);
  if (!profile) return std::unexpected(std::string(source) + ": " + profile.error().to_string());
  return std::move(*profile);
}

std::expected<NeoForgeInstallerMetadata, QueryError>
read_neoforge_installer_metadata(const std::filesystem::path &installer) {
  auto jar = open_installer(installer);
  if (!jar) return std::unexpected(std::move(jar.error()));
  auto profile_text = read_entry(*jar, "install_profile.json");
  if (!profile_text) return std::unexpected(std::move(profile_text.error()));
  auto profile =
      read_install_profile_text(*profile_text, entry_source(installer, "install_profile.json"));
  if (!profile) return std::unexpected(QueryError::json(profile.error()));
  // Read only after the profile has parsed, so when both documents are bad the profile's error is
  // the one returned.
  auto text = read_entry(*jar, "version.json");
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string source = entry_source(installer, "version.json");
  auto value = json::parse_value(*text);
  if (!value) return std::unexpected(QueryError::json(source + ": " + value.error().to_string()));
  // Text that is no JSON gives a JSON error above; JSON that read_loader_document refuses gives a
  // conversion error.
  auto document = read_loader_document(*value, source);
  if (!document) return std::unexpected(QueryError::conversion(document.error()));
  return NeoForgeInstallerMetadata{std::move(*profile), std::move(*document)};
}

// Libraries, data entries and the version id are checked before the first path is collected, and a
// later bad output discards what was gathered: the caller gets the whole list or an error.
std::expected<std::vector<std::string>, std::string>
installer_client_outputs(const NeoForgeMetaData &profile, std::string_view source) {
  auto bad = [&](const std::string &what) {
    return std::unexpected(std::string(source) + ": " + what);
  };
  for (const auto &library : profile.libraries) {
    // The "@extension" is cut off before counting pieces: "g:a:1.0@zip" is counted as "g:a:1.0",
    // three pieces. Without an "@", find gives npos and substr keeps the whole name.
    const std::string_view coordinate =
        std::string_view(library.name).substr(0, library.name.find('@'));
    if (util::split(coordinate, ':').size() < 3)
      return bad("library name `" + library.name + "` has fewer than three pieces");
    // A library may come without a download path, so an empty one is passed over.
    const auto &path = library.downloads.artifact.path;
    if (!path.empty() && !is_confined_library_path(path))
      return bad("the path of library `" + library.name + "` leaves the libraries folder");
  }
  // A "[coordinate]" as a path below the game folder.
  auto artifact = [](std::string_view text) -> std::optional<std::string> {
    // The size test comes first because front() and back() must not be called on an empty string.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    auto path = maven_artifact_path(text.substr(1, text.size() - 2));
    if (!path) return std::nullopt;
    return "libraries/" + *path;
  };
  for (const auto &[key, entry] : profile.data) {
    // Only client values are checked. One that opens with "[" but lacks the closing "]" is refused
    // too, since artifact gives nothing for it.
    const std::string &value = entry.client;
    if (value.starts_with('[') && !artifact(value))
      return bad("the data entry " + key +
                 " names a path that leaves the libraries folder: " + value);
  }
  // The id becomes both a folder name and a file name below "versions/", so it has to be a single
  // path component.
  if (!util::is_safe_path_component(profile.version))
    return bad("the version id `" + profile.version + "` is no file name");

  std::vector<std::string> out;
  // The set drops repeats while the vector keeps the order of first appearance.
  std::set<std::string> seen;
  auto add = [&](std::string path) {
    if (seen.insert(path).second) out.push_back(std::move(path));
  };
  add("versions/" + profile.version + "/" + profile.version + ".json");

  // The file an output argument names, if it names one of the game folder.
  auto file =
      [&](const std::string &text) -> std::expected<std::optional<std::string>, std::string> {
    // There are three outcomes: a path to add, nullopt for a value to skip, and an error that ends
    // the whole call. A data key is replaced by its client value once; that value is not looked up
    // as a key again.
    std::string value = text;
    if (text.size() > 2 && text.front() == '{' && text.back() == '}') {
      const std::string key = text.substr(1, text.size() - 2);
      // Profile data is searched before the built-in names, so an entry called "ROOT" would take
      // precedence. An entry with an empty client value matches none of the forms below and ends
      // in the error.
      if (auto it = profile.data.find(key); it != profile.data.end()) {
        value = it->second.client;
        // A literal or an entry of the installer itself.
        if (value.starts_with('\'') || value.starts_with('/')) return std::nullopt;
      } else if (key == "SIDE" || key == "MINECRAFT_VERSION" || key == "INSTALLER" ||
                 key == "MINECRAFT_JAR" || key == "ROOT" || key == "LIBRARY_DIR") {
        return std::nullopt; // no file a processor makes
      } else {
        return std::unexpected(std::string(source) + ": unknown value " + text);
      }
    }
    if (auto path = artifact(value)) return *path;
    // Results are relative to the game folder, so "{ROOT}/" becomes nothing and
    // "{LIBRARY_DIR}/a/b.jar" becomes "libraries/a/b.jar". A remainder that is not confined breaks
    // out to the error below.
    for (const auto &[prefix, folder] :
         {std::pair<std::string_view, std::string_view>{"{ROOT}/", ""},
          {"{LIBRARY_DIR}/", "libraries/"}}) {
      if (!value.starts_with(prefix)) continue;
      const std::string rest = value.substr(prefix.size());
      if (rest.ends_with('/')) return std::nullopt; // a folder
      if (!is_confined_library_path(rest)) break;
      return std::string(folder) + rest;
    }
    return std::unexpected(std::string(source) +
                           ": a processor output outside the game folder: " + text);
  };
  for (const auto &processor : profile.processors) {
    const auto &sides = processor.sides;
    // Sides of just "server" skip the processor before its arguments are resolved, so an unknown
    // key there raises no error.
    if (!sides.empty() && std::find(sides.begin(), sides.end(), "client") == sides.end()) continue;
    std::vector<std::string> named;
    // Writing i + 1 < size() avoids the unsigned wrap that size() - 1 would give for an empty
    // list, and an option standing last, with no value after it, is ignored.
    for (std::size_t i = 0; i + 1 < processor.args.size(); ++i) {
      const auto &option = processor.args[i];
      if (option == "--output" || option == "--slim" || option == "--extra")
        named.push_back(processor.args[i + 1]);
    }
    // Only the file names matter here, not the checksums. They follow the argument files in the
    // map's key order, and a file named in both places is added once.
    for (const auto &[output, checksum] : processor.outputs)
      named.push_back(output);
    for (const auto &text : named) {
      auto path = file(text);
      if (!path) return std::unexpected(std::move(path.error()));
      // The outer layer is the error, already handled; the inner optional is empty for a value
      // that names no file to list.
      if (*path) add(std::move(**path));
    }
  }
  return out;
}

} // namespace corvane::loaders

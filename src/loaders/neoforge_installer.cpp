// Reading install_profile.json and version.json out of a NeoForge installer JAR.
#include "loaders/neoforge_installer.h"

#include "archive/zip_reader.h"
#include "util/files.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::json {

template <> struct Record<loaders::DataEntry> {
  static constexpr std::string_view name = "DataEntry";
  static auto fields() {
    using T = loaders::DataEntry;
    return std::make_tuple(required("client", &T::client), required("server", &T::server));
  }
};

template <> struct Record<loaders::Processor> {
  static constexpr std::string_view name = "Processor";
  static auto fields() {
    using T = loaders::Processor;
    return std::make_tuple(defaulted("sides", &T::sides), required("jar", &T::jar),
                           required("classpath", &T::classpath), required("args", &T::args));
  }
};

template <> struct Record<loaders::NeoForgeArtifact> {
  static constexpr std::string_view name = "NeoForgeArtifact";
  static auto fields() {
    using T = loaders::NeoForgeArtifact;
    return std::make_tuple(required("sha1", &T::sha1), required("size", &T::size),
                           required("url", &T::url), required("path", &T::path));
  }
};

template <> struct Record<loaders::NeoForgeLibraryDownloads> {
  static constexpr std::string_view name = "NeoForgeLibraryDownloads";
  static auto fields() {
    using T = loaders::NeoForgeLibraryDownloads;
    return std::make_tuple(required("artifact", &T::artifact));
  }
};

template <> struct Record<loaders::NeoForgeLibrary> {
  static constexpr std::string_view name = "NeoForgeLibrary";
  static auto fields() {
    using T = loaders::NeoForgeLibrary;
    return std::make_tuple(required("name", &T::name), required("downloads", &T::downloads));
  }
};

template <> struct Record<loaders::NeoForgeMetaData> {
  static constexpr std::string_view name = "NeoForgeMetaData";
  static auto fields() {
    using T = loaders::NeoForgeMetaData;
    return std::make_tuple(
        required("spec", &T::spec), required("profile", &T::profile),
        required("version", &T::version), required("icon", &T::icon),
        required("minecraft", &T::minecraft), required("json", &T::json),
        required("logo", &T::logo), required("welcome", &T::welcome),
        required("mirrorList", &T::mirror_list), required("hideExtract", &T::hide_extract),
        required("data", &T::data), required("processors", &T::processors),
        required("libraries", &T::libraries), required("serverJarPath", &T::server_jar_path));
  }
};

template <> struct Record<loaders::NeoForgeArguments> {
  static constexpr std::string_view name = "NeoForgeArguments";
  static auto fields() {
    using T = loaders::NeoForgeArguments;
    return std::make_tuple(required("game", &T::game), required("jvm", &T::jvm));
  }
};

template <> struct Record<loaders::NeoForgeVersionMeta> {
  static constexpr std::string_view name = "NeoForgeVersionMeta";
  static auto fields() {
    using T = loaders::NeoForgeVersionMeta;
    return std::make_tuple(
        required("id", &T::id), required("time", &T::time),
        required("releaseTime", &T::release_time), required("type", &T::type),
        required("mainClass", &T::main_class), required("inheritsFrom", &T::inherits_from),
        required("arguments", &T::arguments), required("libraries", &T::libraries));
  }
};

} // namespace corvane::json

namespace corvane::loaders {

namespace {

template <class T>
std::expected<T, QueryError> read_document(const archive::ZipReader &jar, std::string_view entry) {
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
  if (!util::is_valid_utf8(*text))
    return std::unexpected(QueryError::conversion("Failed to read " + std::string(entry) +
                                                  ": stream did not contain valid UTF-8"));
  auto record = json::from_json<T>(*text);
  if (!record) return std::unexpected(QueryError::json(record.error().to_string()));
  return std::move(*record);
}

} // namespace

std::expected<NeoForgeInstallerMetadata, QueryError>
read_neoforge_installer_metadata(const std::filesystem::path &installer) {
  auto jar = archive::ZipReader::open(installer);
  if (!jar) {
    const auto &error = jar.error();
    if (error.kind == archive::ArchiveError::Kind::Open)
      return std::unexpected(
          QueryError::conversion("Failed to open installer JAR: " + util::io_error_text(error.io)));
    return std::unexpected(
        QueryError::conversion("Failed to open ZIP archive: " + error.message()));
  }
  auto profile = read_document<NeoForgeMetaData>(*jar, "install_profile.json");
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto description = read_document<NeoForgeVersionMeta>(*jar, "version.json");
  if (!description) return std::unexpected(std::move(description.error()));
  return NeoForgeInstallerMetadata{std::move(*profile), std::move(*description)};
}

} // namespace corvane::loaders

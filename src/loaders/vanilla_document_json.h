// How the version manifest and the version document are read: one field declaration per record
// (required, optional or defaulted, in the documents' own key order) and the document readers.
#pragma once

#include <expected>
#include <string_view>

#include "loaders/vanilla_document.h"
#include "json/json.h"

namespace corvane::loaders {

// One whole document each; only white space may follow the value.
std::expected<PistonMetaManifest, json::Error> read_piston_manifest(std::string_view text);
// Fetched bodies, stored copies and an instance's own file are all read through this, so changing
// a field declaration below changes what each of them accepts.
std::expected<VanillaMetaData, json::Error> read_vanilla_metadata(std::string_view text);

} // namespace corvane::loaders

namespace corvane::json {

// Both ids are required although fetch_vanilla_metadata looks versions up in `versions` and never
// through these.
template <> struct Record<loaders::Latest> {
  static constexpr std::string_view name = "Latest";
  static auto fields() {
    using T = loaders::Latest;
    return std::make_tuple(required("release", &T::release), required("snapshot", &T::snapshot));
  }
};

// The fetch matches on `id`, requests `url` and compares the answer with `sha1`, so these three
// decide which version document is accepted.
template <> struct Record<loaders::VersionInfo> {
  static constexpr std::string_view name = "VersionInfo";
  static auto fields() {
    using T = loaders::VersionInfo;
    // Keys keep the document's camel case while members are snake case: "releaseTime" fills
    // release_time.
    return std::make_tuple(required("id", &T::id), required("type", &T::type),
                           required("url", &T::url), required("time", &T::time),
                           required("releaseTime", &T::release_time), required("sha1", &T::sha1),
                           required("complianceLevel", &T::compliance_level));
  }
};

// The order of `versions` matters: the lookup stops at the first entry with the wanted id, so an
// earlier duplicate wins.
template <> struct Record<loaders::PistonMetaManifest> {
  static constexpr std::string_view name = "PistonMetaManifest";
  static auto fields() {
    using T = loaders::PistonMetaManifest;
    return std::make_tuple(required("latest", &T::latest), required("versions", &T::versions));
  }
};

// The record's name drops the struct's "Vanilla" prefix. `id` later becomes a file name under
// assets/indexes and `sha1` verifies that file; both are checked where they are used, not here.
template <> struct Record<loaders::VanillaAssetIndex> {
  static constexpr std::string_view name = "AssetIndex";
  static auto fields() {
    using T = loaders::VanillaAssetIndex;
    return std::make_tuple(required("id", &T::id), required("sha1", &T::sha1),
                           required("size", &T::size), optional("totalSize", &T::total_size),
                           required("url", &T::url));
  }
};

// The major version is read as 32 bits and narrowed later: 300 reads here, but
// vanilla_java_version refuses it as above 255. When the whole record is absent, that function
// answers 8.
template <> struct Record<loaders::VanillaJavaVersion> {
  static constexpr std::string_view name = "JavaVersion";
  static auto fields() {
    using T = loaders::VanillaJavaVersion;
    return std::make_tuple(required("component", &T::component),
                           required("majorVersion", &T::major_version));
  }
};

// Carries no file name: vanilla_client_entry makes one from the request's name plus ".jar".
template <> struct Record<loaders::DownloadEntry> {
  static constexpr std::string_view name = "DownloadEntry";
  static auto fields() {
    using T = loaders::DownloadEntry;
    return std::make_tuple(required("sha1", &T::sha1), required("size", &T::size),
                           required("url", &T::url));
  }
};

// Each download may be absent, so an empty object reads. Without `client`, build_vanilla_version
// leaves the client out, while instance_vanilla rejects the document.
template <> struct Record<loaders::Downloads> {
  static constexpr std::string_view name = "Downloads";
  static auto fields() {
    using T = loaders::Downloads;
    // These keys are snake case in the document itself, unlike "mainClass" or "assetIndex".
    return std::make_tuple(optional("client", &T::client), optional("server", &T::server),
                           optional("windows_server", &T::windows_server),
                           optional("client_mappings", &T::client_mappings),
                           optional("server_mappings", &T::server_mappings));
  }
};

// Same as a download entry with a required `path` added.
template <> struct Record<loaders::Artifact> {
  static constexpr std::string_view name = "Artifact";
  static auto fields() {
    using T = loaders::Artifact;
    return std::make_tuple(required("path", &T::path), required("sha1", &T::sha1),
                           required("size", &T::size), required("url", &T::url));
  }
};

// A library's downloads may hold an artifact, classifiers, both or neither; classifiers are keyed
// by their name in the document.
template <> struct Record<loaders::LibraryDownloads> {
  static constexpr std::string_view name = "LibraryDownloads";
  static auto fields() {
    using T = loaders::LibraryDownloads;
    return std::make_tuple(optional("artifact", &T::artifact),
                           defaulted("classifiers", &T::classifiers));
  }
};

// Any subset of the keys reads: {"name": "osx"} leaves arch and version absent, which is different
// from holding an empty text.
template <> struct Record<loaders::RuleOS> {
  static constexpr std::string_view name = "RuleOS";
  static auto fields() {
    using T = loaders::RuleOS;
    return std::make_tuple(optional("name", &T::name), optional("arch", &T::arch),
                           optional("version", &T::version));
  }
};

// `action` is kept as plain text, so an unknown word is not refused by this declaration.
template <> struct Record<loaders::Rule> {
  static constexpr std::string_view name = "Rule";
  static auto fields() {
    using T = loaders::Rule;
    return std::make_tuple(required("action", &T::action), defaulted("os", &T::os),
                           defaulted("features", &T::features));
  }
};

// `downloads` must be present even when it holds nothing, as in "downloads": {}. The optional
// around `rules` keeps a missing list apart from an empty one, so it must not be flattened to a
// plain vector.
template <> struct Record<loaders::VanillaLibrary> {
  static constexpr std::string_view name = "Library";
  static auto fields() {
    using T = loaders::VanillaLibrary;
    return std::make_tuple(required("name", &T::name), required("downloads", &T::downloads),
                           defaulted("rules", &T::rules), defaulted("natives", &T::natives));
  }
};

// Both lists hold raw JSON values because an element may be a plain string or an object with
// rules; a typed element would refuse one of the two forms.
template <> struct Record<loaders::VanillaArguments> {
  static constexpr std::string_view name = "Arguments";
  static auto fields() {
    using T = loaders::VanillaArguments;
    return std::make_tuple(defaulted("game", &T::game), defaulted("jvm", &T::jvm));
  }
};

// A download entry with an `id` added, used for the logging configuration file.
template <> struct Record<loaders::DownloadEntryWithId> {
  static constexpr std::string_view name = "DownloadEntryWithId";
  static auto fields() {
    using T = loaders::DownloadEntryWithId;
    return std::make_tuple(required("id", &T::id), required("sha1", &T::sha1),
                           required("size", &T::size), required("url", &T::url));
  }
};

// `file` is a nested record, read through the declaration of DownloadEntryWithId above.
template <> struct Record<loaders::LoggingEntry> {
  static constexpr std::string_view name = "LoggingEntry";
  static auto fields() {
    using T = loaders::LoggingEntry;
    return std::make_tuple(required("argument", &T::argument), required("file", &T::file),
                           required("type", &T::type));
  }
};

// "logging": {} reads as a present record without a client entry, which differs from no `logging`
// at all.
template <> struct Record<loaders::Logging> {
  static constexpr std::string_view name = "Logging";
  static auto fields() {
    using T = loaders::Logging;
    return std::make_tuple(optional("client", &T::client));
  }
};

// The root of the version document, pulling in the records above. Reading it proves only its
// shape: checksums, safe file names and the Java range are checked by the code that uses the
// values.
template <> struct Record<loaders::VanillaMetaData> {
  static constexpr std::string_view name = "VanillaMetaData";
  static auto fields() {
    using T = loaders::VanillaMetaData;
    // Older documents give game arguments as one string in "minecraftArguments", newer ones as
    // lists in "arguments". Neither is required, so both forms read. `libraries` must be present
    // but may be empty; instance_vanilla is stricter and skips a document with an empty list.
    return std::make_tuple(
        required("id", &T::id), required("mainClass", &T::main_class), required("type", &T::type),
        required("releaseTime", &T::release_time), required("time", &T::time),
        optional("minimumLauncherVersion", &T::minimum_launcher_version),
        required("assetIndex", &T::asset_index), required("assets", &T::assets),
        optional("complianceLevel", &T::compliance_level),
        optional("javaVersion", &T::java_version), required("downloads", &T::downloads),
        required("libraries", &T::libraries),
        defaulted("minecraftArguments", &T::minecraft_arguments),
        defaulted("arguments", &T::arguments), defaulted("logging", &T::logging));
  }
};

} // namespace corvane::json

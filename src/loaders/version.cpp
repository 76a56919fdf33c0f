// Display texts of QueryError, debug texts of the version model, and the loader-kind mapping.
#include "loaders/version.h"

#include <algorithm>
#include <cstdio>

#include "platform/path_text.h"
#include "util/files.h"
#include "util/paths.h"
#include "json/value_text.h"

namespace corvane::loaders {

// Turns the version model and its errors into text, and reduces a loader kind to the family that
// answers for it. The error factories store a kind with its bare payload, and query_error_display
// puts the sentence round it later. Debug texts work by recursion: a debug_text hands its members
// to Fields, Fields asks value_text for each, and value_text returns to debug_text for nested
// model types. In loader_family the default takes Optifine, Forge and PellixUpdater, so a newly
// added kind counts as vanilla until it gets its own case.
LoaderFamily loader_family(LoaderKind kind) {
  switch (kind) {
  case LoaderKind::Fabric:
    return LoaderFamily::Fabric;
  case LoaderKind::NeoForge:
    return LoaderFamily::NeoForge;
  case LoaderKind::Quilt:
    return LoaderFamily::Quilt;
  default:
    return LoaderFamily::Vanilla;
  }
}

// Both texts take part in operator==, so two network errors with the same message() still differ
// when their causes do.
QueryError QueryError::network(std::string http_error_text, std::string cause) {
  return {Kind::Network, std::move(http_error_text), std::move(cause)};
}
QueryError QueryError::json(std::string reader_error_text) {
  return {Kind::Json, std::move(reader_error_text), {}};
}
QueryError QueryError::io(const std::error_code &ec) {
  return {Kind::Io, util::io_error_text(ec), {}};
}
QueryError QueryError::io_at(const std::filesystem::path &target, const std::error_code &ec) {
  return {Kind::Io, util::write_error_text(target, ec), {}};
}
// The detail is the bare version, not a sentence: "1.20" is displayed as "Version '1.20' not found
// in manifest". A ready-made message passed here would end up inside the quotes.
QueryError QueryError::version_not_found(std::string game_version) {
  return {Kind::VersionNotFound, std::move(game_version), {}};
}
QueryError QueryError::missing_field(std::string field) {
  return {Kind::MissingField, std::move(field), {}};
}
QueryError QueryError::assets_fetch(std::string url) {
  return {Kind::AssetsFetch, std::move(url), {}};
}
QueryError QueryError::conversion(std::string message) {
  return {Kind::Conversion, std::move(message), {}};
}
QueryError QueryError::unsupported_loader(std::string text) {
  return {Kind::UnsupportedLoader, std::move(text), {}};
}
QueryError QueryError::invalid_metadata() { return {Kind::InvalidMetadata, {}, {}}; }

std::string QueryError::message() const { return query_error_display(*this); }

// The switch has no default, which lets a compiler warn about an unhandled new kind.
// InvalidMetadata has no payload and leaves the switch for the final return.
std::string query_error_display(const QueryError &error) {
  const std::string &d = error.detail;
  switch (error.kind) {
  case QueryError::Kind::Network:
    return "Network error: " + d;
  case QueryError::Kind::Json:
    return "JSON parsing error: " + d;
  case QueryError::Kind::Io:
    return "IO error: " + d;
  case QueryError::Kind::VersionNotFound:
    return "Version '" + d + "' not found in manifest";
  case QueryError::Kind::MissingField:
    return "Missing field '" + d + "' in manifest data";
  case QueryError::Kind::AssetsFetch:
    return "Assets fetch error: failed to fetch assets from URL '" + d + "'";
  case QueryError::Kind::Conversion:
    return "Conversion error: " + d;
  case QueryError::Kind::UnsupportedLoader:
    return "Unsupported loader: " + d;
  case QueryError::Kind::InvalidMetadata:
    break;
  }
  return "Invalid metadata format";
}

namespace {

// Declared ahead of the definitions so that one container can hold the other, as the optional jvm
// list does. Otherwise the optional's body would see only the general template for a list.
template <class T> std::string value_text(const std::optional<T> &v);
template <class T> std::string value_text(const std::vector<T> &items);

std::string value_text(const std::string &v) { return json::debug_quoted(v); }
std::string value_text(std::uint64_t v) { return std::to_string(v); }
// An exact overload is needed: for a byte the general template would match better than the
// widening to 64 bits.
std::string value_text(std::uint8_t v) { return std::to_string(unsigned{v}); }
// The fallback for model structs and LoaderKind; the more specialised templates above win for
// optionals and lists.
template <class T> std::string value_text(const T &v) { return debug_text(v); }

template <class T> std::string value_text(const std::optional<T> &v) {
  return v ? "Some(" + value_text(*v) + ")" : "None";
}

// Nests with the optional form: an absent list gives "None", an empty one "Some([])", and two
// numbers inside give "Some([1, 2])".
template <class T> std::string value_text(const std::vector<T> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += value_text(items[i]);
  }
  return out + "]";
}

// Builds "Type { a: 1, b: 2 }" one field at a time.
class Fields {
public:
  explicit Fields(std::string_view type) : out_(type) {}
  // The first field opens the brace and later ones put a comma before themselves, so no trailing
  // separator has to be removed. Returning *this allows the chained calls.
  template <class T> Fields &add(std::string_view name, const T &value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value_text(value);
    return *this;
  }
  // A type with no fields added stays a bare name, without braces.
  std::string done() { return first_ ? out_ : out_ + " }"; }

private:
  std::string out_;
  bool first_ = true;
};

// Works on any struct with these five member names, so the four file kinds can stay separate
// types. The caller passes the type name because the fields alone don't tell the kinds apart.
template <class File> std::string file_debug_text(std::string_view type, const File &v) {
  return Fields(type)
      .add("name", v.name)
      .add("url", v.url)
      .add("path", v.path)
      .add("sha1", v.sha1)
      .add("size", v.size)
      .done();
}

// Indexed by the variant's alternative, so the order must follow VersionQueryPart and not
// VanillaQuery: Natives is 4 here but 3 in that selector.
constexpr std::string_view kPartNames[] = {"JavaVersion", "MainClass",   "Libraries", "Mods",
                                           "Natives",     "AssetsIndex", "Assets",    "Client",
                                           "Arguments",   "Version"};

} // namespace

std::string debug_text(const MainClass &v) {
  return Fields("MainClass").add("main_class", v.main_class).done();
}
std::string debug_text(const JavaVersion &v) {
  return Fields("JavaVersion").add("major_version", v.major_version).done();
}
std::string debug_text(const Arguments &v) {
  return Fields("Arguments").add("game", v.game).add("jvm", v.jvm).done();
}
std::string debug_text(const Library &v) { return file_debug_text("Library", v); }
std::string debug_text(const Client &v) { return file_debug_text("Client", v); }
std::string debug_text(const Native &v) { return file_debug_text("Native", v); }
std::string debug_text(const Mods &v) { return file_debug_text("Mods", v); }
std::string debug_text(const AssetIndex &v) {
  return Fields("AssetIndex")
      .add("id", v.id)
      .add("url", v.url)
      .add("sha1", v.sha1)
      .add("size", v.size)
      .add("total_size", v.total_size)
      .done();
}
std::string debug_text(const Asset &v) {
  return Fields("Asset").add("hash", v.hash).add("size", v.size).add("url", v.url).done();
}
std::string debug_text(const AssetsFile &v) {
  // The map has no order of its own; names are written sorted so the text is reproducible.
  std::vector<const std::pair<const std::string, Asset> *> entries;
  entries.reserve(v.objects.size());
  // Binding by reference matters: the pointers must refer to the map's own entries, not to a loop
  // copy. They stay valid because the map isn't changed here.
  for (const auto &entry : v.objects)
    entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto *a, auto *b) { return a->first < b->first; });
  std::string map = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) map += ", ";
    map += json::debug_quoted(entries[i]->first) + ": " + debug_text(entries[i]->second);
  }
  map += "}";
  // Put together by hand, since value_text has no map form and Fields would quote the finished
  // text as a string.
  return "AssetsFile { objects: " + map + " }";
}
std::string debug_text(const Version &v) {
  return Fields("Version")
      .add("main_class", v.main_class)
      .add("java_version", v.java_version)
      .add("arguments", v.arguments)
      .add("libraries", v.libraries)
      .add("mods", v.mods)
      .add("natives", v.natives)
      .add("client", v.client)
      .add("assets_index", v.assets_index)
      .add("assets", v.assets)
      .done();
}

std::string_view query_part_name(const VersionQueryPart &part) { return kPartNames[part.index()]; }

// The name appears twice when the alternative is a struct: Java 21 gives "JavaVersion(JavaVersion
// { major_version: 21 })". Lists show only their brackets inside the parentheses.
std::string debug_text(const VersionQueryPart &v) {
  std::string inner = std::visit([](const auto &value) { return value_text(value); }, v);
  return std::string(query_part_name(v)) + "(" + inner + ")";
}

// The names stand in the order of the enum's values. A value past the table is written as its
// number, so 9 gives "9".
std::string debug_text(LoaderKind v) {
  constexpr std::string_view names[] = {"Fabric",  "NeoForge", "Optifine",     "Quilt",
                                        "Vanilla", "Forge",    "PellixUpdater"};
  auto i = static_cast<std::size_t>(v);
  return i < std::size(names) ? std::string(names[i]) : std::to_string(i);
}

// The folder is converted to UTF-8 text first and then quoted like the other strings, while the
// loader appears as an unquoted name.
std::string debug_text(const VersionRequest &v) {
  return Fields("VersionRequest")
      .add("name", v.name)
      .add("loader", v.loader)
      .add("loader_version", v.loader_version)
      .add("game_version", v.game_version)
      .add("game_dir", platform::path_to_utf8(v.game_dir))
      .done();
}

std::vector<Library> clone_library_list(const std::vector<Library> &libraries) { return libraries; }

} // namespace corvane::loaders

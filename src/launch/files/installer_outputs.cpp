// The record of a Forge or NeoForge installer's client outputs and the check that they stand.
#include "launch/files/installer_outputs.h"

#include <charconv>
#include <system_error>

#include "launch/files/forge_install.h"
#include "launch/files/version_files.h"
#include "loaders/loader_libraries.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Decides whether the files that a Forge or NeoForge installer makes for the client are in place,
// and keeps the record that decision rests on. The check first rules out instances that need no
// installer, then goes by the record. Only when no record can be used does it look for this
// launcher's own installer JAR, and last of all for the paths derived from the version document.
// Reader and writer share the header and the state and file prefixes, so the format has to change
// in both together.
bool installer_made(const LocalLaunchConfig &config) {
  return config.loader == loaders::LoaderKind::NeoForge ||
         config.loader == loaders::LoaderKind::Forge;
}

// The lines that say whose record it is.
std::string record_header(const LocalLaunchConfig &config) {
  // The reader compares these lines as a prefix of the file, so the last newline matters: without
  // it a record for "1.20.1" would also pass for an instance of "1.20".
  return "schema=1\nloader=" + loaders::debug_text(config.loader) +
         "\nloader_version=" + config.loader_version + "\nmc=" + config.minecraft_version + "\n";
}

constexpr std::string_view kPending = "state=pending\n";
constexpr std::string_view kComplete = "state=complete\n";
// A file line reads "file=<size> <path>". The size comes first so that the first space ends it and
// the path may hold spaces itself: "file=1024 libraries/a b.jar" gives 1024 and "libraries/a
// b.jar".
constexpr std::string_view kFile = "file=";

fs::path below(const fs::path &game_dir, const std::string &relative) {
  return game_dir / platform::path_from_utf8(relative);
}

// The instance's document as the configuration read it, else from its file.
std::shared_ptr<const json::Value> document_of(const LocalLaunchConfig &config) {
  // Null when the configuration carries no document and the file cannot be read or parsed, so
  // callers test the pointer first.
  if (config.document) return config.document;
  auto read = read_json_file_or_none(config.version_json_path);
  return read ? std::make_shared<const json::Value>(std::move(*read)) : nullptr;
}

// A file the installer made: a regular file with something in it.
std::optional<std::uint64_t> made_file_size(const fs::path &path) {
  auto size = platform::regular_file_size(path);
  // An empty file counts as absent, so a recorded size of 0 can never be met.
  if (!size || *size == 0) return std::nullopt;
  return size;
}

// Both the launchwrapper main class and a string "minecraftArguments" are needed; a document with
// only one of them still goes through the installer checks.
bool is_legacy_forge(const json::Value &document) {
  if (!document.is_object()) return false;
  auto main_class = document.find("mainClass");
  auto arguments = document.find("minecraftArguments");
  return main_class != document.end() && main_class->is_string() &&
         main_class->get_ref<const std::string &>() == "net.minecraft.launchwrapper.Launch" &&
         arguments != document.end() && arguments->is_string();
}

} // namespace

fs::path installer_outputs_record_path(const LocalLaunchConfig &config) {
  return config.game_dir / ".launcher-cache" /
         platform::path_from_utf8(config.version_name + ".installer-outputs");
}

std::optional<InstallerOutputsRecord>
read_installer_outputs_record(const LocalLaunchConfig &config) {
  auto text = util::read_file(installer_outputs_record_path(config));
  if (!text || !text->starts_with(record_header(config))) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(record_header(config).size());
  InstallerOutputsRecord record;
  // The pending line has to end the text; anything after it makes the whole record unreadable.
  if (rest.starts_with(kPending)) return rest == kPending ? std::optional(record) : std::nullopt;
  if (!rest.starts_with(kComplete)) return std::nullopt;
  rest.remove_prefix(kComplete.size());
  record.complete = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Each line needs its newline, so a text cut off in the middle of its last line is refused
    // rather than read with a shortened path.
    if (end == std::string_view::npos || !rest.starts_with(kFile)) return std::nullopt;
    std::string_view line = rest.substr(kFile.size(), end - kFile.size());
    rest.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    InstallerOutput file;
    const auto digits = line.substr(0, space);
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), file.size);
    // The number has to fill the whole field: "12x" stops at the x, an empty field gives an error,
    // and so does a value too large for 64 bits.
    if (ec != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
    file.path = std::string(line.substr(space + 1));
    // The path is later joined to the game folder, so one that fails this test voids the whole
    // record.
    if (!loaders::is_confined_library_path(file.path)) return std::nullopt;
    record.files.push_back(std::move(file));
  }
  // A complete record names at least one file, which check_installer_outputs relies on when it
  // takes the front one.
  if (record.files.empty()) return std::nullopt;
  return record;
}

std::expected<void, std::string>
write_installer_outputs_record(const LocalLaunchConfig &config,
                               const InstallerOutputsRecord &record) {
  std::string text = record_header(config);
  text += record.complete ? kComplete : kPending;
  // Pass a pending record without files: the reader accepts nothing after the pending line.
  for (const auto &file : record.files)
    text += std::string(kFile) + std::to_string(file.size) + " " + file.path + "\n";
  const fs::path path = installer_outputs_record_path(config);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected("记录安装器输出失败 " + platform::path_to_utf8(path.parent_path()) +
                           ": " + util::io_error_text(ec));
  if (auto saved = util::write_file_atomic(path, text); !saved)
    return std::unexpected("记录安装器输出失败 " + platform::path_to_utf8(path) + ": " +
                           util::io_error_text(saved.error()));
  return {};
}

std::optional<std::vector<std::string>> derived_installer_outputs(const json::Value &document) {
  auto argument = [&](std::string_view marker) { return game_argument_value(document, marker); };
  // Forge cannot do without the game version, as it is part of the coordinate; NeoForge needs it
  // only for the SRG and extra JARs.
  const auto game = argument("--fml.mcVersion");
  std::vector<std::string> coordinates;
  std::optional<std::string> mappings;
  if (auto neoforge = argument("--fml.neoForgeVersion")) {
    coordinates.push_back("net.neoforged:neoforge:" + *neoforge + ":client");
    mappings = argument("--fml.neoFormVersion");
  } else if (auto forge = argument("--fml.forgeVersion"); forge && game) {
    const std::string group = argument("--fml.forgeGroup").value_or("net.minecraftforge");
    // With game 1.20.1, Forge 47.2.0 and no group argument this is
    // "net.minecraftforge:forge:1.20.1-47.2.0:client".
    coordinates.push_back(group + ":forge:" + *game + "-" + *forge + ":client");
    mappings = argument("--fml.mcpVersion");
  } else {
    return std::nullopt;
  }
  // Game 1.20.1 with mappings 20230612 adds "net.minecraft:client:1.20.1-20230612:srg" and the
  // same with ":extra". When either value is absent, the patched client alone is listed.
  if (game && mappings)
    for (const char *kind : {"srg", "extra"})
      coordinates.push_back("net.minecraft:client:" + *game + "-" + *mappings + ":" + kind);
  std::vector<std::string> out;
  for (const auto &coordinate : coordinates) {
    auto path = loaders::maven_artifact_path(coordinate);
    // One coordinate without a path voids the list, since a shorter list would let the check pass
    // with a file left unlooked at.
    if (!path) return std::nullopt;
    out.push_back("libraries/" + *path);
  }
  return out;
}

InstallerOutputsCheck check_installer_outputs(const LocalLaunchConfig &config) {
  using State = InstallerOutputsState;
  auto answer = [](State state, std::string document = {}, bool unrecorded = false) {
    return InstallerOutputsCheck{state, std::move(document), unrecorded};
  };
  if (!installer_made(config)) return answer(State::not_needed);
  const auto document = document_of(config);
  if (config.loader == loaders::LoaderKind::Forge && document && is_legacy_forge(*document))
    return answer(State::not_needed);
  // A record that can be read settles the answer alone; the installer JAR and the document's
  // arguments are not consulted after it.
  if (auto record = read_installer_outputs_record(config)) {
    if (!record->complete) return answer(State::missing);
    // A missing or empty file yields no size, which compares unequal to every recorded one, so
    // this single test covers absent, empty and changed files.
    for (const auto &file : record->files)
      if (made_file_size(below(config.game_dir, file.path)) != file.size)
        return answer(State::missing);
    return answer(State::recorded, record->files.front().path);
  }
  std::error_code ec;
  // The entry itself is looked at, not what a link points to. A record that is there but
  // unreadable or of another version also comes this far, and is not reported as unrecorded.
  const bool unrecorded =
      !fs::exists(fs::symlink_status(installer_outputs_record_path(config), ec));
  // An installer of this launcher's in its cache folder: the instance was installed here (before
  // records were kept, or its run was cut short); its installer's profile says what it makes.
  if (fs::exists(fs::symlink_status(installer_jar_path(config), ec)))
    return answer(State::missing, {}, unrecorded);
  // A folder another launcher installed: what its document names.
  auto derived = document ? derived_installer_outputs(*document) : std::nullopt;
  if (!derived) return answer(State::missing, {}, unrecorded);
  // No sizes are known for derived files, so being present and not empty is enough.
  for (const auto &file : *derived)
    if (!made_file_size(below(config.game_dir, file)))
      return answer(State::missing, {}, unrecorded);
  return answer(State::derived);
}

} // namespace corvane::launch

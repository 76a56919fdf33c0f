// Forge and NeoForge version files: paths, readiness, the NeoForge main JAR merge, the Forge
// generated document, the JVM-argument patch and the pipeline's small readers and walks.
#include "launch/version_files.h"

#include <set>
#include <system_error>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "launch/file_ops.h"
#include "launch/library_roots.h"
#include "loaders/document_readers.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// A version text becomes a file-name piece only when it is one safe name.
std::string piece(std::string text) {
  // Callers pass the whole name with its suffix, so an unsafe one becomes "_" and not "_.jar".
  // Different unsafe names therefore meet at the same path.
  return util::is_safe_path_component(text) ? text : std::string("_");
}

// Any kind of entry counts, a folder included. An error while asking reads as absent, and so does
// a link whose target is gone, because the link is followed.
bool present(const fs::path &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string io(const std::error_code &ec) { return util::io_error_text(ec); }

// The placeholders stay literal here: patch_jvm_arguments compares and writes this text as it
// stands.
constexpr std::string_view kClientJarOption =
    "-Dminecraft.client.jar=${library_directory}/../${version_name}.jar";

} // namespace

// For version 21.1.5 this is versions/neoforge-21.1.5 in the game folder; the main JAR and its
// JSON lie inside under the same stem.
fs::path neoforge_version_dir(const fs::path &g, std::string_view v) {
  return g / "versions" / piece("neoforge-" + std::string(v));
}
fs::path neoforge_main_jar_path(const fs::path &g, std::string_view v) {
  return neoforge_version_dir(g, v) / piece("neoforge-" + std::string(v) + ".jar");
}
fs::path neoforge_main_json_path(const fs::path &g, std::string_view v) {
  return neoforge_version_dir(g, v) / piece("neoforge-" + std::string(v) + ".json");
}
fs::path neoforge_library_dir(const fs::path &g, std::string_view v) {
  return g / "libraries" / "net" / "neoforged" / "neoforge" / piece(std::string(v));
}
fs::path neoforge_client_jar_path(const fs::path &g, std::string_view v) {
  return neoforge_library_dir(g, v) / piece("neoforge-" + std::string(v) + "-client.jar");
}
// The same file as neoforge_client_jar_path, but relative to the "libraries" folder and joined
// with forward slashes on every system. The two have to be changed together.
std::string neoforge_client_jar_library_path(std::string_view v) {
  return "net/neoforged/neoforge/" + piece(std::string(v)) + "/" +
         piece("neoforge-" + std::string(v) + "-client.jar");
}
fs::path neoforge_universal_jar_path(const fs::path &g, std::string_view v) {
  return neoforge_library_dir(g, v) / piece("neoforge-" + std::string(v) + "-universal.jar");
}
// 1.20.1 and 47.2.0 give "1.20.1-forge-47.2.0". The id itself is unchecked text; the code that
// makes a path of it passes it through piece first.
std::string forge_version_id(std::string_view m, std::string_view v) {
  return std::string(m) + "-forge-" + std::string(v);
}
fs::path forge_version_dir(const fs::path &g, std::string_view m, std::string_view v) {
  return g / "versions" / piece(forge_version_id(m, v));
}
fs::path forge_version_json_path(const fs::path &g, std::string_view m, std::string_view v) {
  return forge_version_dir(g, m, v) / piece(forge_version_id(m, v) + ".json");
}
// Here the loader's name comes first, as in "forge-1.20.1-47.2.0-installer.jar", unlike the order
// in forge_version_id.
fs::path forge_installer_path(const fs::path &g, std::string_view m, std::string_view v) {
  return g / ".forge" / piece("forge-" + std::string(m) + "-" + std::string(v) + "-installer.jar");
}

// The instance's own document and JAR lie directly in the game folder under version_name. The
// write functions below fill them from the installer's outputs in the versions and libraries
// folders.
fs::path instance_version_json_path(const LocalLaunchConfig &c) {
  return c.game_dir / piece(c.version_name + ".json");
}
fs::path instance_version_jar_path(const LocalLaunchConfig &c) {
  return c.game_dir / piece(c.version_name + ".jar");
}

namespace {

// A regular file with something in it: its size, else nothing.
std::optional<std::uint64_t> filled_file_size(const fs::path &path) {
  auto size = platform::regular_file_size(path);
  if (!size || *size == 0) return std::nullopt;
  return size;
}

} // namespace

// The JSON only has to exist, while the client JAR must also be a regular file that is not empty.
// Neither is opened.
bool neoforge_installer_outputs_ready(const LocalLaunchConfig &c) {
  return present(neoforge_main_json_path(c.game_dir, c.loader_version)) &&
         filled_file_size(neoforge_client_jar_path(c.game_dir, c.loader_version)).has_value();
}

// Other loaders have no such files to wait for and count as ready. For NeoForge the instance's JAR
// passes as a copy of the main JAR when both have the same size; contents are not compared.
bool neoforge_main_files_ready(const LocalLaunchConfig &c) {
  if (c.loader != loaders::LoaderKind::NeoForge) return true;
  auto main = filled_file_size(neoforge_main_jar_path(c.game_dir, c.loader_version));
  // The test of `main` has to come first: with both JARs missing, the two empty sizes would
  // compare equal. A main JAR of 5000 bytes beside an instance JAR of 4000, or beside none, gives
  // false.
  return main && platform::regular_file_size(instance_version_jar_path(c)) == main &&
         neoforge_installer_outputs_ready(c);
}

// Asks only for the document the installer leaves under versions; the instance's own document and
// JAR are not looked at.
bool forge_version_json_ready(const LocalLaunchConfig &c) {
  if (c.loader != loaders::LoaderKind::Forge) return true;
  return present(forge_version_json_path(c.game_dir, c.minecraft_version, c.loader_version));
}

// The changed documents written here share this one pretty style. Since a write is skipped when
// the text is the same, another style would make existing documents differ and be replaced.
std::string version_document_text(const json::Value &document) {
  json::Writer w(json::Writer::Style::pretty);
  w.value(document);
  return w.take();
}

namespace {

// The numbers are the ZIP format's own: 0 is stored and 93 is Zstandard. Deflate is 8 there, and
// the default also takes in every other number.
archive::Method method_of(const archive::ZipEntry &entry) {
  switch (entry.method) {
  case 0:
    return archive::Method::Stored;
  case 93:
    return archive::Method::Zstd;
  default:
    return archive::Method::Deflate;
  }
}

// The client JAR's entries, then the universal JAR's that the client JAR lacks; written whole.
std::expected<void, std::string>
build_neoforge_main_jar(const fs::path &main, const fs::path &client, const fs::path &universal) {
  // Without a parent there is no folder to create, so the path is refused before anything is
  // touched.
  if (!main.has_parent_path()) return std::unexpected(std::string("NeoForge 主版本 JAR 路径无效"));
  std::error_code ec;
  fs::create_directories(main.parent_path(), ec);
  if (ec) return std::unexpected("创建 NeoForge 版本目录失败: " + io(ec));
  archive::ZipWriter writer;
  std::set<std::string, std::less<>> written;
  for (const auto &source : {client, universal}) {
    auto reader = archive::ZipReader::open(source);
    if (!reader) {
      auto prefix = reader.error().kind == archive::ArchiveError::Kind::Open
                        ? "打开 NeoForge JAR 失败 "
                        : "读取 NeoForge JAR 失败 ";
      return std::unexpected(prefix + path_text(source) + ": " + reader.error().message());
    }
    for (const auto &entry : reader->entries()) {
      // The order of the sources decides who wins. With a and b in the client JAR and b and c in
      // the universal one, the result holds a and b from the client and c from the universal. A
      // name repeated inside one JAR is kept once, by its first entry.
      if (entry.name.empty() || written.contains(entry.name)) continue;
      // Taking the last character relies on the check for an empty name above. A backslash at the
      // end marks a folder as well, since some tools write it in place of the format's slash.
      const bool folder = entry.name.back() == '/' || entry.name.back() == '\\';
      if (folder) {
        if (auto added =
                writer.add_raw(entry.name, {}, archive::Method::Stored, true, entry.unix_mode());
            !added)
          return std::unexpected("写入 NeoForge 目录条目失败: " + added.error().message());
      } else {
        auto content = reader->read(entry);
        if (!content)
          return std::unexpected("读取 NeoForge 条目内容失败: " + content.error().message());
        if (auto added =
                writer.add_raw(entry.name, *content, method_of(entry), false, entry.unix_mode());
            !added)
          return std::unexpected("写入 NeoForge 文件条目失败: " + added.error().message());
      }
      // Recorded only after the entry was added, for folders as well as files, so a folder found
      // in both JARs is written once.
      written.insert(entry.name);
    }
  }
  // Until here the archive exists only in memory, so each failure above leaves the file at `main`
  // as it was.
  auto bytes = writer.finish();
  if (!bytes)
    return std::unexpected("完成 NeoForge 主版本 JAR 写入失败: " + bytes.error().message());
  // Written to a temporary file and renamed in: a cut-short main JAR would be taken for a whole
  // one by every later launch.
  if (auto saved = util::write_file_atomic(main, *bytes); !saved)
    return std::unexpected("创建 NeoForge 主版本 JAR 失败: " + io(saved.error()));
  return {};
}

// Opening is the whole test, and no entry is unpacked. It finds a JAR that was cut short because a
// ZIP archive keeps its directory at the end.
bool is_readable_archive(const fs::path &path) {
  return archive::ZipReader::open(path).has_value();
}

} // namespace

// Expects the installer to have run. It settles which JAR to start from, copies that to the
// instance's place, then places the patched document. Running it again is cheap: a readable main
// JAR is kept and not merged anew.
std::expected<void, std::string> write_neoforge_main_jar(const LocalLaunchConfig &c) {
  const auto &g = c.game_dir;
  const auto &v = c.loader_version;
  auto main = neoforge_main_jar_path(g, v);
  auto client = neoforge_client_jar_path(g, v);
  auto universal = neoforge_universal_jar_path(g, v);
  // A main JAR that is not a readable archive (cut short by an earlier run) is built anew, and
  // when it cannot be, it is passed over: the game is never started from a broken JAR.
  bool main_whole = present(main) && is_readable_archive(main);
  // The merge needs both sources. With one of them missing it is left out without an error, and
  // the choice below falls back to what is there.
  if (!main_whole && present(client) && present(universal)) {
    if (auto built = build_neoforge_main_jar(main, client, universal); !built) return built;
    main_whole = true;
  }
  fs::path source;
  // First match wins: main, then client, then universal. With a broken main JAR and only the
  // universal JAR beside it, the universal one becomes the instance's JAR.
  for (const auto &candidate : {main, client, universal})
    if (present(candidate) && (candidate != main || main_whole)) {
      source = candidate;
      break;
    }
  if (source.empty())
    return std::unexpected("NeoForge installer 未生成可用的启动 JAR: " + path_text(main) + "、" +
                           path_text(client) + " 或 " + path_text(universal));
  // Checked before the copy, so a missing document leaves the instance's JAR untouched.
  auto document = neoforge_main_json_path(g, v);
  if (!present(document))
    return std::unexpected("NeoForge installer 未生成标准版本 JSON: " + path_text(document));
  if (auto copied = size_guarded_copy(source, instance_version_jar_path(c)); !copied)
    return std::unexpected("同步 NeoForge 标准版本 JAR 失败: " + io(copied.error()));
  // The patched document is computed from the installer's and written only when it differs, so
  // an unchanged instance keeps its document's time (which the install marker records).
  return place_patched_document(document, instance_version_json_path(c), c.version_name,
                                c.version_name, "同步 NeoForge 标准版本 JSON 失败: ");
}

// Makes the instance's document from the Forge installer's by setting the id and the launcher's
// own keys, then sees to a JAR beside it: Forge's own when there is one, else whatever is already
// there, else an empty archive.
std::expected<void, std::string> write_generated_version_json(const LocalLaunchConfig &c) {
  const auto &g = c.game_dir;
  auto source = forge_version_json_path(g, c.minecraft_version, c.loader_version);
  if (!present(source))
    return std::unexpected("Forge installer 未生成版本 JSON: " + path_text(source));
  // The installer's document is read and changed in memory, and the instance's document is
  // replaced only by a complete new text (and only when that differs, so its time stays).
  auto text = util::read_file(source);
  if (!text) return std::unexpected("同步 Forge 版本 JSON 失败: " + io(text.error()));
  if (!util::is_valid_utf8(*text))
    return std::unexpected(std::string("读取 Forge 版本元数据失败: stream did not contain "
                                       "valid UTF-8"));
  auto document = json::parse_value(*text);
  if (!document)
    return std::unexpected("解析 Forge 版本元数据失败: " + document.error().to_string());
  // A document that is just null is taken as an empty object, so the keys below still have a
  // place. An array, a text or a number is refused.
  if (document->is_null()) *document = json::Value::object();
  if (!document->is_object())
    return std::unexpected(
        std::string("解析 Forge 版本元数据失败: the document's top level is not an object"));
  (*document)["id"] = c.version_name;
  (*document)["launcherGenerated"] = true;
  (*document)["launcherLoader"] = "forge";
  (*document)["launcherLoaderVersion"] = c.loader_version;
  (*document)["launcherMinecraftVersion"] = c.minecraft_version;
  if (auto saved =
          write_if_changed(instance_version_json_path(c), version_document_text(*document));
      !saved)
    return std::unexpected("写回 Forge 版本元数据失败: " + io(saved.error()));

  auto id = forge_version_id(c.minecraft_version, c.loader_version);
  auto forge_jar = forge_version_dir(g, c.minecraft_version, c.loader_version) / piece(id + ".jar");
  auto launch_jar = instance_version_jar_path(c);
  // The new document is already in place by now, so a failure from here on leaves it beside the
  // earlier JAR, or beside none.
  if (present(forge_jar)) {
    if (auto copied = size_guarded_copy(forge_jar, launch_jar); !copied)
      return std::unexpected("同步 Forge 版本 JAR 失败: " + io(copied.error()));
    return {};
  }
  std::error_code ec;
  // Asks about the entry itself and not its target, so even a link that leads nowhere counts as
  // there and is not replaced. A JAR that exists is kept whatever it holds.
  if (fs::exists(fs::symlink_status(launch_jar, ec))) return {};
  fs::create_directories(launch_jar.parent_path(), ec);
  if (ec) return std::unexpected("创建启动 JAR 目录失败: " + io(ec));
  // A writer finished without entries gives an archive with nothing in it, which fills the JAR's
  // place.
  auto empty = archive::ZipWriter{}.finish();
  if (!empty) return std::unexpected("写入启动占位 JAR 失败: " + empty.error().message());
  if (auto saved = util::write_file_atomic(launch_jar, *empty); !saved)
    return std::unexpected("创建启动占位 JAR 失败: " + io(saved.error()));
  return {};
}

// Edits the document in memory and tells the caller whether to write it out. It takes the
// instance's JAR names out of the ignore list, turns a client JAR option with a fixed name into
// the placeholder form, and adds that option when it is missing. A document without an
// arguments.jvm array is left alone and gives false.
bool patch_jvm_arguments(json::Value &document, std::string_view ignore_name,
                         std::string_view client_name) {
  if (!document.is_object()) return false;
  auto arguments = document.find("arguments");
  if (arguments == document.end() || !arguments->is_object()) return false;
  auto jvm = arguments->find("jvm");
  if (jvm == arguments->end() || !jvm->is_array()) return false;

  // With an ignore_name of "demo" the list loses "demo.jar"; the placeholder form of the same
  // entry is dropped as well.
  const std::string ignored_version = std::string(ignore_name) + ".jar";
  const std::string old_client =
      "-Dminecraft.client.jar=${library_directory}/../" + std::string(client_name) + ".jar";
  bool changed = false;
  for (auto &element : *jvm) {
    // Elements that are objects, as rules with conditions are, pass through unchanged.
    if (!element.is_string()) continue;
    const auto &s = element.get_ref<const std::string &>();
    constexpr std::string_view prefix = "-DignoreList=";
    if (s.starts_with(prefix)) {
      std::string kept;
      std::string_view rest = std::string_view(s).substr(prefix.size());
      // Takes one item per round. From "a,,${version_name}.jar,b" the empty item and the
      // placeholder fall out and "a,b" remains. The last item has no comma after it: substr then
      // takes all that is left, and the loop ends.
      for (;;) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        if (!item.empty() && item != "${version_name}.jar" && item != ignored_version) {
          if (!kept.empty()) kept += ",";
          kept += item;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // `s` and the views cut from it point into this element, so the assignment has to wait until
      // `kept` is complete.
      element = std::string(prefix) + kept;
      // Set even when the list came out the same. The result therefore means that the document was
      // touched, and the writers still compare the texts before they replace a file.
      changed = true;
    } else if (s == old_client) {
      element = std::string(kClientJarOption);
      changed = true;
    }
  }
  // Looks at the array after the edits, so an option just converted counts as much as one that was
  // there from the start.
  bool has_client = false;
  for (const auto &element : *jvm)
    has_client = has_client || (element.is_string() &&
                                element.get_ref<const std::string &>() == kClientJarOption);
  if (!has_client) {
    // Goes to the front of the list. A second run over the same document finds it and adds no
    // other.
    jvm->insert(jvm->begin(), std::string(kClientJarOption));
    changed = true;
  }
  return changed;
}

namespace {

// The encoding is checked before parsing, so a bad byte is reported as such and not as a syntax
// error.
std::expected<json::Value, std::string> parse_alias_document(const std::string &text) {
  if (!util::is_valid_utf8(text))
    return std::unexpected(
        std::string("读取 ASCII 版本元数据别名失败: stream did not contain valid UTF-8"));
  auto document = json::parse_value(text);
  if (!document)
    return std::unexpected("解析 ASCII 版本元数据别名失败: " + document.error().to_string());
  return std::move(*document);
}

} // namespace

// Reads and writes the same file. When there is nothing to patch it returns before any write, so
// the document keeps its own formatting.
std::expected<void, std::string> patch_ascii_alias_jvm_args(const fs::path &path,
                                                            std::string_view ignore_name,
                                                            std::string_view client_name) {
  auto text = util::read_file(path);
  if (!text) return std::unexpected("读取 ASCII 版本元数据别名失败: " + io(text.error()));
  auto document = parse_alias_document(*text);
  if (!document) return std::unexpected(document.error());
  if (!patch_jvm_arguments(*document, ignore_name, client_name)) return {};
  if (auto saved = write_if_changed(path, version_document_text(*document)); !saved)
    return std::unexpected("写回 ASCII 版本元数据别名失败: " + io(saved.error()));
  return {};
}

// The same patch from one file to another; the source is never written unless it is also the
// target. Only failed reads and writes carry `copy_failure`; a document that cannot be parsed
// keeps the message of parse_alias_document.
std::expected<void, std::string>
place_patched_document(const fs::path &source, const fs::path &target, std::string_view ignore_name,
                       std::string_view client_name, std::string_view copy_failure) {
  auto text = util::read_file(source);
  if (!text) return std::unexpected(std::string(copy_failure) + io(text.error()));
  auto document = parse_alias_document(*text);
  if (!document) return std::unexpected(document.error());
  // An unpatched document is passed on byte for byte, with its formatting and key order. Only a
  // patched one is serialised anew.
  std::string bytes = patch_jvm_arguments(*document, ignore_name, client_name)
                          ? version_document_text(*document)
                          : std::move(*text);
  if (auto saved = write_if_changed(target, bytes); !saved)
    return std::unexpected(std::string(copy_failure) + io(saved.error()));
  return {};
}

// A missing file, invalid UTF-8 and broken JSON all give the same nothing, so a caller cannot tell
// them apart. A file that holds just null does give a value, the JSON null.
std::optional<json::Value> read_json_file_or_none(const fs::path &path) {
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  auto value = json::parse_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Reads the value that follows a flag in arguments.game: with "--flag" and "7" next to each other,
// the marker "--flag" gives "7". Elements that are not text are passed over in the search.
std::optional<std::string> game_argument_value(const json::Value &document,
                                               std::string_view marker) {
  if (!document.is_object()) return std::nullopt;
  auto arguments = document.find("arguments");
  if (arguments == document.end() || !arguments->is_object()) return std::nullopt;
  auto game = arguments->find("game");
  if (game == arguments->end() || !game->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < game->size(); ++i) {
    const auto &element = (*game)[i];
    if (!element.is_string() || element.get_ref<const std::string &>() != marker) continue;
    if (i + 1 < game->size() && (*game)[i + 1].is_string())
      return (*game)[i + 1].get<std::string>();
    // The first match decides. A flag at the end, or one followed by something other than text,
    // gives nothing even when the same flag comes again later.
    return std::nullopt;
  }
  return std::nullopt;
}

bool all_version_libraries_present(const json::Value &document, const fs::path &game_dir) {
  // A document without a list of libraries names nothing that could be missing, so it passes.
  if (!document.is_object()) return true;
  auto libraries = document.find("libraries");
  if (libraries == document.end() || !libraries->is_array()) return true;
  for (const auto &element : *libraries) {
    auto library = loaders::library_entry_from_json(element);
    // An entry that cannot be read, or that names no path, has no file to look for and does not
    // fail the check.
    if (!library || !library->path) continue;
    if (!library_file_present(game_dir, *library->path)) {
      util::print_out("[LAUNCH] direct launch check missing library: " +
                      path_text(game_dir / "libraries" / *library->path));
      // The first missing library settles the answer, so the log names one at most.
      return false;
    }
  }
  return true;
}

// One step of a walk whose place is kept in `walk.next`. The index moves on before the library is
// looked at, so the next call continues behind it: with a pathless library before "a.jar", the
// first call gives root/a.jar and leaves the index at 2. After the end each call gives nothing.
// Files are not checked for existence.
std::optional<std::string> next_library_classpath_entry(LibraryClasspathWalk &walk) {
  while (walk.next < walk.libraries.size()) {
    const auto &library = walk.libraries[walk.next++];
    if (library.path) return path_text(walk.root / *library.path);
  }
  return std::nullopt;
}

std::optional<std::string> next_whitespace_word_owned(WordWalk &walk) {
  const auto text = walk.text;
  // Sets `after` for both answers to the place behind the character at `at`, so the loops below
  // step over whole code points and a space of several bytes is skipped as one.
  auto is_space_at = [&](std::size_t at, std::size_t &after) {
    after = at;
    auto cp = util::next_code_point(text, after);
    if (!cp) {
      after = at + 1; // a stray byte is part of a word
      return false;
    }
    return util::is_unicode_white_space(*cp);
  };
  // From "ab  cd" the first call takes "ab" and stops at 2; the second skips to 4, takes "cd" and
  // stops at 6; the third finds the end and gives nothing.
  std::size_t after = 0;
  while (walk.pos < text.size() && is_space_at(walk.pos, after))
    walk.pos = after;
  if (walk.pos >= text.size()) return std::nullopt;
  std::size_t start = walk.pos;
  while (walk.pos < text.size() && !is_space_at(walk.pos, after))
    walk.pos = after;
  // The word is copied, so it outlives the text it was cut from.
  return std::string(text.substr(start, walk.pos - start));
}

std::optional<std::string> next_module_argument_description(ArgumentWalk &walk) {
  while (walk.next < walk.arguments.size()) {
    std::size_t i = walk.next++;
    const auto &a = walk.arguments[i];
    if (a == "-p" || a == "--module-path" || a == "--add-modules" || a == "ALL-MODULE-PATH" ||
        a == "--launchTarget" || a == "--fml.neoForgeVersion" ||
        a.starts_with("-DlegacyClassPath=")) {
      // The value is shown but not used up, because the index moved by one only. "--add-modules"
      // before "ALL-MODULE-PATH" gives that pair, and the next call then describes
      // "ALL-MODULE-PATH" with whatever follows it.
      if (i + 1 < walk.arguments.size()) return a + " -> " + walk.arguments[i + 1];
      return a;
    }
  }
  return std::nullopt;
}

// Cuts the class path at the platform's list separator, one piece per round, and gives back the
// next piece that holds one of the three marks. Pieces without a mark are passed over within the
// same call.
std::optional<std::string> next_relevant_classpath_entry(ClasspathPieceWalk &walk) {
  while (!walk.done) {
    auto end = walk.classpath.find(platform::path_list_separator, walk.pos);
    std::string_view item;
    if (end == std::string_view::npos) {
      // The limit keeps substr from throwing if the position lies past the end. A class path that
      // ends in a separator gives an empty last piece, which matches nothing.
      item = walk.classpath.substr(std::min(walk.pos, walk.classpath.size()));
      // The last piece has no separator to step behind, so without this flag the same piece would
      // be found again on each call.
      walk.done = true;
    } else {
      item = walk.classpath.substr(walk.pos, end - walk.pos);
      walk.pos = end + 1;
    }
    if (item.find("neoforge-") != std::string_view::npos ||
        item.find("client-") != std::string_view::npos ||
        item.find("bootstraplauncher") != std::string_view::npos)
      return std::string(item);
  }
  return std::nullopt;
}

std::optional<std::string> next_neoforge_library_description(LibraryWalk &walk) {
  while (walk.next < walk.libraries.size()) {
    const auto &l = walk.libraries[walk.next++];
    bool by_name = l.name.find("neoforge") != std::string::npos ||
                   l.name.find("client-extra") != std::string::npos;
    bool by_path = l.path && (l.path->find("neoforge") != std::string::npos ||
                              l.path->find("client-") != std::string::npos);
    if (by_name || by_path)
      return "name=" + l.name + " | path=" + (l.path ? *l.path : "<none>") +
             " | url=" + (l.url ? *l.url : "<none>");
  }
  return std::nullopt;
}

} // namespace corvane::launch

// Forge and NeoForge version files: the Forge installer's path, the Forge generated document, the
// JVM-argument patch and the pipeline's small readers and walks.
#include "launch/files/version_files.h"

#include <system_error>

#include "launch/files/file_ops.h"
#include "platform/platform.h"
#include "platform/utf8.h"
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
  // The fallback is a fixed name, so two unsafe texts end at the same path.
  return util::is_safe_path_component(text) ? text : std::string("_");
}

std::string io(const std::error_code &ec) { return util::io_error_text(ec); }

} // namespace

fs::path forge_installer_path(const fs::path &g, std::string_view m, std::string_view v) {
  // The finished file name is tested as one piece, so a separator in either version turns the
  // whole name into "_" and the path stays directly inside ".forge".
  return g / ".forge" / piece("forge-" + std::string(m) + "-" + std::string(v) + "-installer.jar");
}

fs::path instance_version_json_path(const LocalLaunchConfig &c) {
  // A version name that is unsafe as a file name leads to "_" in the game folder, without the
  // ".json" ending.
  return c.game_dir / piece(c.version_name + ".json");
}

// Both writers of changed documents go through here, so equal documents come out as equal text and
// write_if_changed can leave the file alone.
std::string version_document_text(const json::Value &document) {
  json::Writer w(json::Writer::Style::pretty);
  w.value(document);
  return w.take();
}

std::expected<void, std::string> write_generated_version_json(const LocalLaunchConfig &c,
                                                              const fs::path &source) {
  // The installer's document is read and changed in memory, and the instance's document is
  // replaced only by a complete new text (and only when that differs, so its time stays).
  auto text = util::read_file(source);
  if (!text) {
    // A missing source gets its own message, as it means the installer ended without making its
    // document; other errors are reported as a failed copy.
    if (text.error() == std::errc::no_such_file_or_directory)
      return std::unexpected("Forge installer 未生成版本 JSON: " + path_text(source));
    return std::unexpected("同步 Forge 版本 JSON 失败: " + io(text.error()));
  }
  if (!platform::is_valid_utf8(*text))
    return std::unexpected(std::string("读取 Forge 版本元数据失败: stream did not contain "
                                       "valid UTF-8"));
  auto document = json::parse_value(*text);
  if (!document)
    return std::unexpected("解析 Forge 版本元数据失败: " + document.error().to_string());
  // A document that is just "null" counts as an empty object, so the result then holds only the
  // keys set below.
  if (document->is_null()) *document = json::Value::object();
  if (!document->is_object())
    return std::unexpected(
        std::string("解析 Forge 版本元数据失败: the document's top level is not an object"));
  // The result is not needed here, since the keys set next change the document in any case.
  patch_jvm_arguments(*document, c.version_name);
  (*document)["id"] = c.version_name;
  (*document)["launcherGenerated"] = true;
  (*document)["launcherLoader"] = "forge";
  (*document)["launcherLoaderVersion"] = c.loader_version;
  (*document)["launcherMinecraftVersion"] = c.minecraft_version;
  if (auto saved =
          write_if_changed(instance_version_json_path(c), version_document_text(*document));
      !saved)
    return std::unexpected("写回 Forge 版本元数据失败: " + io(saved.error()));
  return {};
}

// Replaces the instance's literal JAR name with the "${version_name}" placeholder in two kinds of
// JVM argument, editing the document in place. False means that nothing was changed, which
// includes a document without an "arguments.jvm" array; place_patched_document uses that to keep
// the original text.
bool patch_jvm_arguments(json::Value &document, std::string_view literal_name) {
  if (!document.is_object()) return false;
  auto arguments = document.find("arguments");
  if (arguments == document.end() || !arguments->is_object()) return false;
  auto jvm = arguments->find("jvm");
  if (jvm == arguments->end() || !jvm->is_array()) return false;

  constexpr std::string_view kIgnoreList = "-DignoreList=";
  constexpr std::string_view kClientJar = "-Dminecraft.client.jar=${library_directory}/../";
  const std::string literal = std::string(literal_name) + ".jar";
  constexpr std::string_view kOwnName = "${version_name}.jar";
  bool changed = false;
  for (auto &element : *jvm) {
    // Elements that are not strings, such as arguments with rules, are passed over unchanged.
    if (!element.is_string()) continue;
    const auto &s = element.get_ref<const std::string &>();
    if (s.starts_with(kIgnoreList)) {
      std::string list(kIgnoreList);
      bool named = false;
      for (auto item : util::split(std::string_view(s).substr(kIgnoreList.size()), ',')) {
        if (list.size() > kIgnoreList.size()) list += ',';
        // Only a whole item counts. For the name "Pack", "-DignoreList=a.jar,Pack.jar" becomes
        // "-DignoreList=a.jar,${version_name}.jar", while an item "MyPack.jar" stays as it is.
        named = named || item == literal;
        list += item == literal ? kOwnName : item;
      }
      if (named) {
        // The string s refers into this element, so the new list is built apart and assigned last;
        // s must not be read after this.
        element = std::move(list);
        changed = true;
      }
    } else if (s.size() == kClientJar.size() + literal.size() && s.starts_with(kClientJar) &&
               s.ends_with(literal)) {
      // The size, prefix and suffix tests together amount to an exact match; without the size
      // test, an argument with more folders between the two parts would be rewritten as well.
      element = std::string(kClientJar) + std::string(kOwnName);
      changed = true;
    }
  }
  return changed;
}

namespace {

std::expected<json::Value, std::string> parse_alias_document(const std::string &text) {
  if (!platform::is_valid_utf8(text))
    return std::unexpected(
        std::string("读取 ASCII 版本元数据别名失败: stream did not contain valid UTF-8"));
  auto document = json::parse_value(text);
  if (!document)
    return std::unexpected("解析 ASCII 版本元数据别名失败: " + document.error().to_string());
  return std::move(*document);
}

} // namespace

// Reads and parses the source before the target is touched, so a source that is unreadable or
// malformed leaves an existing target as it was. The caller's copy_failure text is put before read
// and write errors only; parse errors bring their own.
std::expected<void, std::string> place_patched_document(const fs::path &source,
                                                        const fs::path &target,
                                                        std::string_view literal_name,
                                                        std::string_view copy_failure) {
  auto text = util::read_file(source);
  if (!text) return std::unexpected(std::string(copy_failure) + io(text.error()));
  auto document = parse_alias_document(*text);
  if (!document) return std::unexpected(document.error());
  // A document that needs no patch is written with the bytes it was read with, not in the writer's
  // layout.
  std::string bytes = patch_jvm_arguments(*document, literal_name)
                          ? version_document_text(*document)
                          : std::move(*text);
  if (auto saved = write_if_changed(target, bytes); !saved)
    return std::unexpected(std::string(copy_failure) + io(saved.error()));
  return {};
}

// A missing file, invalid UTF-8 and malformed JSON all give the same empty answer, for callers
// such as document_of that need no reason.
std::optional<json::Value> read_json_file_or_none(const fs::path &path) {
  auto text = util::read_file(path);
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
  auto value = json::parse_value(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Looks through "arguments.game" for the marker and takes the element after it: in
// ["--fml.mcVersion", "1.20.1"] the marker "--fml.mcVersion" gives "1.20.1".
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
    // The first occurrence decides. When it is last in the list or not followed by a string, the
    // answer is none, even if the marker comes again later.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> next_library_classpath_entry(LibraryClasspathWalk &walk) {
  while (walk.next < walk.libraries.size()) {
    // The position moves on before the test, so the next call resumes behind this library whether
    // or not it had a path.
    const auto &library = walk.libraries[walk.next++];
    if (library.path) return path_text(walk.root / *library.path);
  }
  return std::nullopt;
}

std::optional<std::string> next_whitespace_word_owned(WordWalk &walk) {
  const auto text = walk.text;
  // Tells whether the code point at a position is white space and sets "after" to the position
  // behind it, which both loops below use as their next step.
  auto is_space_at = [&](std::size_t at, std::size_t &after) {
    after = at;
    auto cp = platform::next_code_point(text, after);
    if (!cp) {
      // Moving on by one byte keeps the loops advancing over bytes that do not decode.
      after = at + 1; // a stray byte is part of a word
      return false;
    }
    return util::is_unicode_white_space(*cp);
  };
  std::size_t after = 0;
  while (walk.pos < text.size() && is_space_at(walk.pos, after))
    walk.pos = after;
  if (walk.pos >= text.size()) return std::nullopt;
  std::size_t start = walk.pos;
  // The walk stops on the white space behind the word. For "  ab c" the first call starts at 2,
  // stops at 4 and returns "ab"; the next goes on from 4 and returns "c".
  while (walk.pos < text.size() && !is_space_at(walk.pos, after))
    walk.pos = after;
  return std::string(text.substr(start, walk.pos - start));
}

std::optional<std::string> next_module_argument_description(ArgumentWalk &walk) {
  while (walk.next < walk.arguments.size()) {
    std::size_t i = walk.next++;
    const auto &a = walk.arguments[i];
    if (a == "-p" || a == "--module-path" || a == "--add-modules" || a == "ALL-MODULE-PATH" ||
        a == "--launchTarget" || a == "--fml.neoForgeVersion" ||
        a.starts_with("-DlegacyClassPath=")) {
      // The following argument is shown but not consumed, so it is examined in its own turn:
      // "--add-modules" followed by "ALL-MODULE-PATH" gives one line for each of them.
      if (i + 1 < walk.arguments.size()) return a + " -> " + walk.arguments[i + 1];
      return a;
    }
  }
  return std::nullopt;
}

std::optional<std::string> next_relevant_classpath_entry(ClasspathPieceWalk &walk) {
  while (!walk.done) {
    auto end = walk.classpath.find(platform::path_list_separator, walk.pos);
    std::string_view item;
    if (end == std::string_view::npos) {
      // The position is held to the text's length because substr throws when it starts past the
      // end. After a trailing separator the last piece is empty and matches nothing.
      item = walk.classpath.substr(std::min(walk.pos, walk.classpath.size()));
      walk.done = true;
    } else {
      item = walk.classpath.substr(walk.pos, end - walk.pos);
      walk.pos = end + 1;
    }
    // The names are sought anywhere in the entry, folders included, and with their case as
    // written.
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
    // The path test is wider than the name test: "client-" alone is enough here, where a name
    // needs "client-extra".
    bool by_path = l.path && (l.path->find("neoforge") != std::string::npos ||
                              l.path->find("client-") != std::string::npos);
    if (by_name || by_path)
      return "name=" + l.name + " | path=" + (l.path ? *l.path : "<none>") +
             " | url=" + (l.url ? *l.url : "<none>");
  }
  return std::nullopt;
}

} // namespace corvane::launch

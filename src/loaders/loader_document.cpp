// Reading a loader's version document and joining it to the game's version.
#include "loaders/loader_document.h"

#include "loaders/document_readers.h"
#include "loaders/library_rules.h"
#include "loaders/loader_libraries.h"
#include "util/text.h"

namespace corvane::loaders {

namespace {

// Turns a loader's JSON into a LoaderDocument and then lays that over a game Version. Reading goes
// through the main class, the arguments, the older argument text and the libraries in turn and
// stops at the first error, so a caller gets a complete result or one message. A missing member is
// no error: its lookup gives null and the field keeps its default, which the merge takes as "keep
// the game's".
const json::Value *member(const json::Value &object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

} // namespace

std::expected<LoaderDocument, std::string>
read_loader_document(const json::Value &document, std::string_view source,
                     const platform::TargetPlatform &target) {
  auto bad = [&](const std::string &what) {
    return std::unexpected(std::string(source) + ": " + what);
  };
  if (!document.is_object()) return bad("the document is not an object");
  LoaderDocument out;
  if (auto *main = member(document, "mainClass")) {
    if (!main->is_string()) return bad("\"mainClass\" is not a text");
    out.main_class = main->get<std::string>();
  }
  if (auto *arguments = member(document, "arguments")) {
    if (!arguments->is_object()) return bad("\"arguments\" is not an object");
    // Either list may be missing. A "jvm" list that is present but empty still sets out.jvm, and
    // the merge tells that apart from no list.
    for (const char *section : {"game", "jvm"}) {
      auto *list = member(*arguments, section);
      if (!list) continue;
      if (!list->is_array())
        return bad("\"arguments\".\"" + std::string(section) + "\" is not a list");
      auto values = allowed_argument_values(list->get_ref<const json::Value::array_t &>(), target);
      if (std::string_view(section) == "game")
        out.game = std::move(values);
      else
        out.jvm = std::move(values);
    }
  }
  if (auto *legacy = member(document, "minecraftArguments")) {
    if (!legacy->is_string()) return bad("\"minecraftArguments\" is not a text");
    out.minecraft_arguments = util::split_white_space(legacy->get_ref<const std::string &>());
  }
  if (auto *libraries = member(document, "libraries")) {
    if (!libraries->is_array()) return bad("\"libraries\" is not a list");
    for (const auto &element : *libraries) {
      auto *name = element.is_object() ? member(element, "name") : nullptr;
      if (!name || !name->is_string()) return bad("a library without a name");
      const auto &text = name->get_ref<const std::string &>();
      // The extension is cut off before the pieces are counted: "a:b:1@zip" is tested as "a:b:1".
      // Without '@', find gives npos and substr keeps the whole text.
      const std::string_view coordinate = std::string_view(text).substr(0, text.find('@'));
      if (util::split(coordinate, ':').size() < 3)
        return bad("library name `" + text + "` has fewer than three pieces");
      // The name was tested first, so a malformed name is an error even in a library that would be
      // skipped here, while the path of a skipped library is not looked at.
      if (!rules_allow(element, target) || !classifier_fits_arch(text, target)) continue;
      auto *downloads = member(element, "downloads");
      auto *artifact =
          downloads && downloads->is_object() ? member(*downloads, "artifact") : nullptr;
      auto *path = artifact && artifact->is_object() ? member(*artifact, "path") : nullptr;
      // A given path is tested before the entry is read. Otherwise the reader would count a bad
      // one as none, and the path made from the name would quietly take its place.
      if (path && path->is_string() &&
          !is_confined_library_path(path->get_ref<const std::string &>()))
        return bad("the path of library `" + text + "` leaves the libraries folder");
      auto library = library_entry_from_json(element, target);
      // An artifact without a path is found by its name.
      if (library && !library->path) library->path = maven_artifact_path(text);
      // The reader counts a path that would leave the libraries folder as none.
      if (!library || !library->path)
        return bad("the path of library `" + text + "` leaves the libraries folder");
      out.libraries.push_back(std::move(*library));
    }
  }
  return out;
}

Version merge_loader_document(const Version &game, const LoaderDocument &loader) {
  Version out = game;
  if (!loader.main_class.empty()) out.main_class.main_class = loader.main_class;
  // The replacement has to come before the insert, or it would wipe out the loader's own
  // arguments: game [a], older text [b, c] and list [d] give [b, c, d].
  if (loader.minecraft_arguments) out.arguments.game = *loader.minecraft_arguments;
  out.arguments.game.insert(out.arguments.game.end(), loader.game.begin(), loader.game.end());
  if (loader.jvm) {
    if (!out.arguments.jvm) out.arguments.jvm.emplace();
    out.arguments.jvm->insert(out.arguments.jvm->end(), loader.jvm->begin(), loader.jvm->end());
  }
  // Both parameters have the same type, so swapping them would compile and let the game's
  // libraries win.
  out.libraries = merge_loader_libraries(game.libraries, loader.libraries);
  return out;
}

} // namespace corvane::loaders

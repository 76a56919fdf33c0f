// Version document choice and the generic readers of libraries, arguments and rules.
#include "loaders/document_readers.h"

#include <algorithm>
#include <system_error>

#include "loaders/library_rules.h"
#include "loaders/loader_libraries.h"
#include "net/endpoints.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "json/json.h"

namespace corvane::loaders {

namespace fs = std::filesystem;

namespace {

const json::Value *member(const json::Value &object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string *string_member(const json::Value &object, std::string_view key) {
  auto *value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string *>() : nullptr;
}

// Checks one value exactly as the generic reader reads it (syntax, nesting, strings, numbers),
// without building it.
bool check_value(json::Reader &r) {
  switch (r.peek()) {
  case '{': {
    if (!r.begin_object()) return false;
    std::string_view key;
    while (r.next_key(key))
      if (!r.expect_colon() || !check_value(r)) return false;
    return r.ok();
  }
  case '[':
    if (!r.begin_array()) return false;
    while (r.next_element())
      if (!check_value(r)) return false;
    return r.ok();
  case '"': {
    std::string_view text;
    return r.read_string_view(text);
  }
  default: {
    int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n;
      return r.read_number(n);
    }
    json::Value scalar; // null, true, false, or the reader's error
    return r.read_value(scalar);
  }
  }
}

// What the choice of a document needs of it: its top-level "mainClass", "launcherGenerated" and
// "inheritsFrom" (the last of repeated keys, as the generic value keeps them) in an object, or
// an empty object for a document whose top level is not one. Nothing when the file cannot be
// read as UTF-8 text or does not parse. Only these members are built: a folder's documents are
// read on every launch, and most of their bytes are library lists no choice looks at.
std::optional<json::Value> read_document_marks(std::string_view text) {
  json::Reader r(text);
  json::Value marks = json::Value::object();
  if (r.peek() == '{') {
    if (!r.begin_object()) return std::nullopt;
    std::string_view key;
    while (r.next_key(key)) {
      std::string wanted;
      if (key == "mainClass" || key == "launcherGenerated" || key == "inheritsFrom") wanted = key;
      if (!r.expect_colon()) return std::nullopt;
      if (!wanted.empty()) {
        if (!r.read_value(marks[wanted])) return std::nullopt;
      } else if (!check_value(r)) {
        return std::nullopt;
      }
    }
    if (!r.ok()) return std::nullopt;
  } else if (!check_value(r)) {
    return std::nullopt;
  }
  if (!r.finish()) return std::nullopt;
  return marks;
}

struct Candidate {
  fs::path path;
  unsigned score = 0;
  std::string inherits_from; // empty: none
  std::string text;          // the document as read, when asked for
};

enum class KeepText : bool { no, yes };

// The best document of a folder with what the versions-folder choice needs of it: the lowest
// score, then the first path. Only the best one so far is kept, and its text only when asked for:
// a folder may hold many large documents.
std::optional<Candidate> best_document(const fs::path &folder, KeepText keep_text) {
  auto listing = platform::list_directory(folder);
  if (!listing) return std::nullopt;
  std::optional<Candidate> best;
  for (const auto &entry : *listing) {
    if (entry.path.extension() != ".json") continue;
    std::error_code ec;
    auto jar = entry.path;
    jar.replace_extension("jar");
    bool jar_beside = fs::exists(jar, ec);
    // One broken document voids the folder.
    auto text = util::read_file(entry.path);
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    auto document = read_document_marks(*text);
    if (!document) return std::nullopt;
    if (!string_member(*document, "mainClass")) continue;
    const unsigned score = version_document_score(*document, jar_beside);
    if (best && (best->score < score ||
                 (best->score == score && !path_component_less(entry.path, best->path))))
      continue;
    Candidate c{entry.path, score, {}, {}};
    if (auto *parent = string_member(*document, "inheritsFrom")) c.inherits_from = *parent;
    if (keep_text == KeepText::yes) c.text = std::move(*text);
    best = std::move(c);
  }
  return best;
}

bool is_non_negative_integer(const json::Value &v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<std::int64_t>() >= 0;
}

} // namespace

unsigned version_document_score(const json::Value &document, bool jar_beside) {
  unsigned score = 0;
  if (auto *generated = member(document, "launcherGenerated");
      generated && generated->is_boolean() && generated->get<bool>())
    score += 2;
  auto *main_class = string_member(document, "mainClass");
  if (!main_class || main_class->find("BootstrapLauncher") == std::string::npos) score += 1;
  if (!jar_beside) score += 4;
  return score;
}

bool path_component_less(const fs::path &a, const fs::path &b) { return a.compare(b) < 0; }

std::optional<fs::path> read_version_json_info(const fs::path &folder) {
  auto best = best_document(folder, KeepText::no);
  if (!best) return std::nullopt;
  return std::move(best->path);
}

std::optional<fs::path> find_versions_folder_json(const fs::path &folder) {
  auto listing = platform::list_directory(folder / "versions");
  if (!listing) return std::nullopt;
  std::vector<Candidate> found;
  for (const auto &entry : *listing) {
    if (!entry.is_dir) continue;
    if (auto best = best_document(entry.path, KeepText::no)) found.push_back(std::move(*best));
  }
  if (found.empty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
    return path_component_less(a.path, b.path);
  });
  // A version that another version here builds on (a Forge or Fabric version's "inheritsFrom")
  // is its base, not the instance: taking it would start the instance without its loader.
  auto is_base = [&](const Candidate &c) {
    auto name = platform::path_to_utf8(c.path.stem());
    return std::any_of(found.begin(), found.end(), [&](const Candidate &other) {
      return &other != &c && other.inherits_from == name;
    });
  };
  for (const auto &c : found)
    if (!is_base(c)) return c.path;
  return found.front().path;
}

bool has_version_metadata(const fs::path &folder) {
  return read_version_json_info(folder) || find_versions_folder_json(folder);
}

FolderVersionDocuments folder_version_documents(const fs::path &folder) {
  FolderVersionDocuments out{find_versions_folder_json(folder), std::nullopt, {}};
  if (auto best = best_document(folder, KeepText::yes)) {
    out.own = std::move(best->path);
    out.own_text = std::move(best->text);
  }
  return out;
}

bool rules_allow(const json::Value &object, const platform::TargetPlatform &target) {
  auto *rules = member(object, "rules");
  if (!rules || !rules->is_array()) return true;
  auto parsed = rules_from_json(*rules);
  return parsed && loaders::rules_allow(*parsed, target);
}

std::vector<std::string> read_version_arguments(const json::Value &document,
                                                std::string_view section,
                                                const platform::TargetPlatform &target) {
  auto *arguments = member(document, "arguments");
  auto *list = arguments ? member(*arguments, section) : nullptr;
  if (!list || !list->is_array()) return {};
  return allowed_argument_values(list->get_ref<const json::Value::array_t &>(), target);
}

std::optional<Library> library_entry_from_json(const json::Value &element,
                                               const platform::TargetPlatform &target) {
  if (!rules_allow(element, target)) return std::nullopt;
  auto *name = string_member(element, "name");
  if (!name || !classifier_fits_arch(*name, target)) return std::nullopt;
  auto *downloads = member(element, "downloads");
  if (auto *artifact = downloads ? member(*downloads, "artifact") : nullptr) {
    Library library{*name, {}, {}, {}, {}};
    if (auto *url = string_member(*artifact, "url")) library.url = *url;
    if (auto *path = string_member(*artifact, "path"); path && is_confined_library_path(*path))
      library.path = *path;
    if (auto *sha1 = string_member(*artifact, "sha1")) library.sha1 = *sha1;
    if (auto *size = member(*artifact, "size"); size && is_non_negative_integer(*size))
      library.size = size->get<std::uint64_t>();
    return library;
  }
  auto path = maven_artifact_path(*name);
  if (!path) return std::nullopt;
  std::string base;
  if (auto *url = string_member(element, "url"))
    base = *url;
  else
    base = net::endpoint_base(net::Endpoint::libraries);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return Library{*name, base + "/" + *path, *path, std::nullopt, std::nullopt};
}

} // namespace corvane::loaders

// Selection of libraries, natives, arguments, the logging configuration and the asset index from a
// version document, by the format's rules for one target platform.
#include "loaders/library_rules.h"

#include <algorithm>
#include <array>
#include <regex>
#include <string>

#include "util/text.h"

namespace corvane::loaders {
namespace {

using platform::TargetPlatform;

// The leading colon ties the marker to the start of a name part: "g:a:1:natives-linux" contains
// it, "g:a-natives-linux:1" does not.
constexpr std::string_view kNativesMarker = ":natives-";
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDisallow = "disallow";
constexpr std::string_view kArchPlaceholder = "${arch}";

// The features the format defines. The launcher sets none of them, so a rule naming one never
// applies; a name outside this list marks an entry the launcher does not understand.
constexpr std::array<std::string_view, 6> kKnownFeatures = {
    "is_demo_user",      "has_custom_resolution",      "has_quick_plays_support",
    "is_quick_play_singleplayer", "is_quick_play_multiplayer", "is_quick_play_realms"};

// Initialises by position, so the fields of both Library and Native must stay in the order name,
// url, path, sha1, size.
template <class File> File file_from(const std::string &name, const Artifact &artifact) {
  return File{name, artifact.url, artifact.path, artifact.sha1, artifact.size};
}

// `from` must not be empty: an empty text is found at every position and the loop would never
// advance. The search resumes behind each match, so inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One name per architecture, whatever spelling a document, a JVM or a Maven classifier uses.
// Empty when the text names no architecture.
std::string_view canonical_arch(std::string_view text) {
  const std::string t = lower_ascii(text);
  // The returned views refer to string literals, not to the local `t`, so they stay valid after
  // the return.
  if (t == "x86_64" || t == "amd64" || t == "x64" || t == "x86-64") return "x86_64";
  if (t == "aarch64" || t == "arm64" || t == "aarch_64") return "aarch64";
  if (t == "x86" || t == "i386" || t == "i686" || t == "x86_32") return "x86";
  if (t == "arm32" || t == "armhf" || t == "arm") return "arm";
  return {};
}

// Known spellings are compared by canonical name, so a rule for "arm64" matches a target
// "aarch64". A word that canonical_arch does not know must equal the target's text exactly.
bool arch_matches(std::string_view rule_arch, const TargetPlatform &target) {
  auto wanted = canonical_arch(rule_arch);
  if (wanted.empty()) return rule_arch == target.os_arch;
  return wanted == canonical_arch(target.os_arch);
}

bool version_matches(const std::string &pattern, const std::string &os_version) {
  try {
    // The search is not anchored: "^10\." matches "10.0", while a plain "10" would also match
    // "6.10". A pattern must carry its own anchors.
    return std::regex_search(os_version, std::regex(pattern, std::regex::ECMAScript));
  } catch (const std::exception &) {
    return false; // an invalid pattern never matches
  }
}

// Each field that is present must match, and absent ones do not restrict; a rule whose `os` is an
// empty object therefore matches every target.
bool os_matches(const RuleOS &os, const TargetPlatform &target) {
  if (os.name && *os.name != target.os_name) return false;
  if (os.arch && !arch_matches(*os.arch, target)) return false;
  if (os.version && !version_matches(*os.version, target.os_version)) return false;
  return true;
}

// The classifier of "group:artifact:version:classifier" (empty when there is none).
std::string_view classifier_of(std::string_view name) {
  std::size_t colons = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != ':') continue;
    // The classifier starts after the third colon and ends at the next ":" or "@":
    // "g:a:1:natives-linux@jar" gives "natives-linux". The result is a view into `name` and must
    // not outlive it.
    if (++colons == 3) {
      auto rest = name.substr(i + 1);
      return rest.substr(0, rest.find_first_of(":@"));
    }
  }
  return {};
}

// "natives-linux", "natives-windows-x86", "natives-macos-arm64": the system word after
// "natives-", as the rules name systems ("macos" is "osx").
std::string_view natives_os_of(std::string_view classifier) {
  constexpr std::string_view prefix = "natives-";
  if (!classifier.starts_with(prefix)) return {};
  auto rest = classifier.substr(prefix.size());
  auto word = rest.substr(0, rest.find('-'));
  if (word == "macos") return "osx";
  return word;
}

// A library named as a native of the target's system whose architecture suffix (if any) fits.
bool is_target_named_native(std::string_view name, const TargetPlatform &target) {
  if (!name_contains_natives_classifier(name)) return false;
  auto classifier = classifier_of(name);
  return natives_os_of(classifier) == target.os_name && classifier_fits_arch(name, target);
}

// No list allows the library, whereas a list that is present but empty reaches rules_allow and
// disallows it.
bool library_allowed(const VanillaLibrary &entry, const TargetPlatform &target) {
  return !entry.rules || rules_allow(*entry.rules, target);
}

// A JSON null counts as an absent member, and so does asking a value that is not an object. The
// pointer refers into `object`, which must outlive it.
const nlohmann::json *member(const nlohmann::json &object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A text member that is absent, or a text; false when it has another type.
bool optional_text(const nlohmann::json &object, std::string_view key,
                   std::optional<std::string> &out) {
  auto *value = member(object, key);
  if (!value) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Strict on purpose of the result: one field of a wrong type rejects the whole rule, and
// rules_from_json then rejects the whole list, so no rule is applied with a condition left out.
std::optional<Rule> rule_from_json(const nlohmann::json &object) {
  if (!object.is_object()) return std::nullopt;
  Rule rule;
  auto *action = member(object, "action");
  if (!action || !action->is_string()) return std::nullopt;
  rule.action = action->get<std::string>();
  if (auto *os = member(object, "os")) {
    if (!os->is_object()) return std::nullopt;
    RuleOS out;
    if (!optional_text(*os, "name", out.name) || !optional_text(*os, "arch", out.arch) ||
        !optional_text(*os, "version", out.version))
      return std::nullopt;
    rule.os = std::move(out);
  }
  if (auto *features = member(object, "features")) {
    if (!features->is_object()) return std::nullopt;
    // An empty "features" object becomes a map that is present but empty. It names no feature, so
    // rules_allow still lets the rule apply.
    rule.features.emplace();
    for (const auto &[key, value] : features->items()) {
      if (!value.is_boolean()) return std::nullopt;
      rule.features->emplace(key, value.get<bool>());
    }
  }
  return rule;
}

// Adds the texts of one argument entry; an entry that is neither a text nor an object whose
// `value` is a text or a list of texts adds nothing.
void add_argument_entry(const nlohmann::json &entry, const TargetPlatform &target,
                        std::vector<std::string> &out) {
  if (entry.is_string()) {
    out.push_back(entry.get<std::string>());
    return;
  }
  if (!entry.is_object()) return;
  if (auto *rules = member(entry, "rules")) {
    auto parsed = rules_from_json(*rules);
    // Rules that cannot be read drop the entry, just like rules that forbid it.
    if (!parsed || !rules_allow(*parsed, target)) return;
  }
  auto *value = member(entry, "value");
  if (!value) return;
  if (value->is_string()) {
    out.push_back(value->get<std::string>());
    return;
  }
  if (!value->is_array()) return;
  // All pieces are checked before the first is added, so a list with one piece that is not text
  // adds nothing instead of half an option.
  for (const auto &piece : *value)
    if (!piece.is_string()) return;
  for (const auto &piece : *value)
    out.push_back(piece.get<std::string>());
}

} // namespace

bool name_contains_natives_classifier(std::string_view name) {
  return name.find(kNativesMarker) != std::string_view::npos;
}

bool classifier_fits_arch(std::string_view name, const TargetPlatform &target) {
  auto classifier = classifier_of(name);
  const auto own = canonical_arch(target.os_arch);
  std::size_t start = 0;
  // Tests each "-" separated piece. "natives-windows-arm64" gives "natives", "windows" and
  // "arm64"; on an x86_64 target the last one becomes "aarch64" and the name is refused.
  // "natives-linux" names no architecture and fits. An empty classifier makes one pass over an
  // empty piece and fits as well.
  while (start <= classifier.size()) {
    auto end = classifier.find('-', start);
    if (end == std::string_view::npos) end = classifier.size();
    auto arch = canonical_arch(classifier.substr(start, end - start));
    // When the target's own architecture is not a known one, `own` is empty and every classifier
    // that names an architecture is refused.
    if (!arch.empty() && arch != own) return false;
    start = end + 1;
  }
  return true;
}

bool rules_allow(const std::vector<Rule> &rules, const TargetPlatform &target) {
  // Starts disallowed, and each rule that applies overwrites the result. With "allow" followed by
  // "disallow" for "osx", a linux target keeps true from the first rule, while an osx target ends
  // with false. A lone "disallow" never allows anything.
  bool allowed = false;
  for (const auto &rule : rules) {
    // Returns at once, whatever earlier rules decided and even if this rule's conditions would not
    // match the target.
    if (rule.action != kAllow && rule.action != kDisallow) return false;
    bool applies = true;
    if (rule.features) {
      for (const auto &[feature, wanted] : *rule.features) {
        if (std::find(kKnownFeatures.begin(), kKnownFeatures.end(), feature) ==
            kKnownFeatures.end())
          return false;
        // The loop goes on after this, because a later feature name may be unknown and must still
        // refuse the whole list.
        applies = false;
      }
    }
    if (applies && rule.os) applies = os_matches(*rule.os, target);
    if (applies) allowed = rule.action == kAllow;
  }
  return allowed;
}

// Returns nothing as soon as one rule cannot be read. An empty array is readable and gives an
// empty list, which rules_allow disallows, so callers must keep the two results apart from an
// absent list.
std::optional<std::vector<Rule>> rules_from_json(const nlohmann::json &rules) {
  if (!rules.is_array()) return std::nullopt;
  std::vector<Rule> out;
  out.reserve(rules.size());
  for (const auto &object : rules) {
    auto rule = rule_from_json(object);
    if (!rule) return std::nullopt;
    out.push_back(std::move(*rule));
  }
  return out;
}

std::vector<Library> collect_version_libraries(const std::vector<VanillaLibrary> &libraries,
                                               const TargetPlatform &target) {
  std::vector<Library> out;
  for (const auto &entry : libraries) {
    if (!entry.downloads.artifact || !library_allowed(entry, target)) continue;
    // Names with a natives classifier are settled in this branch: they are added for the target's
    // system and architecture or dropped, and never reach the checks below.
    if (name_contains_natives_classifier(entry.name)) {
      if (is_target_named_native(entry.name, target))
        out.push_back(file_from<Library>(entry.name, *entry.downloads.artifact));
      continue;
    }
    // Old-style natives: their archives are unpacked, never put on the class path.
    if (entry.downloads.classifiers) continue;
    // Covers classifiers without the natives marker: "linux-aarch_64" is left out on an x86_64
    // target.
    if (!classifier_fits_arch(entry.name, target)) continue;
    out.push_back(file_from<Library>(entry.name, *entry.downloads.artifact));
  }
  return out;
}

std::vector<Native> collect_target_natives(const std::vector<VanillaLibrary> &libraries,
                                           const TargetPlatform &target) {
  std::vector<Native> out;
  for (const auto &entry : libraries) {
    if (!library_allowed(entry, target)) continue;
    // The same test as in collect_version_libraries, so such an archive can be in both lists, on
    // the class path and among those to unpack. Without an artifact the entry ends here and its
    // natives map is not consulted.
    if (is_target_named_native(entry.name, target)) {
      if (entry.downloads.artifact)
        out.push_back(file_from<Native>(entry.name, *entry.downloads.artifact));
      continue;
    }
    if (!entry.natives || !entry.downloads.classifiers) continue;
    auto classifier = entry.natives->find(std::string(target.os_name));
    if (classifier == entry.natives->end()) continue;
    // The natives map gives a key into the classifiers map: "natives-windows-${arch}" with
    // arch_bits "64" looks up "natives-windows-64". An entry without that key is skipped.
    auto wanted = replace_all(classifier->second, kArchPlaceholder, target.arch_bits);
    auto artifact = entry.downloads.classifiers->find(wanted);
    if (artifact == entry.downloads.classifiers->end()) continue;
    // Keeps the library's plain name while url, path and checksum come from the classifier's
    // artifact, so the name alone does not tell which system the archive is for.
    out.push_back(file_from<Native>(entry.name, artifact->second));
  }
  return out;
}

std::vector<std::string> allowed_argument_values(const std::vector<nlohmann::json> &entries,
                                                 const TargetPlatform &target) {
  std::vector<std::string> out;
  // Only a first estimate: an entry may add several texts or none.
  out.reserve(entries.size());
  for (const auto &entry : entries)
    add_argument_entry(entry, target, out);
  return out;
}

Arguments collect_version_arguments(const VanillaMetaData &document,
                                    const TargetPlatform &target) {
  // The structured lists win when a document has both forms; `minecraftArguments` is then not
  // read.
  if (document.arguments) {
    return Arguments{allowed_argument_values(document.arguments->game, target),
                     allowed_argument_values(document.arguments->jvm, target)};
  }
  if (document.minecraft_arguments) {
    // The jvm list is left unset rather than empty, so a caller can tell a document that has no
    // such list from one whose list yielded nothing.
    return Arguments{util::split_white_space(*document.minecraft_arguments), std::nullopt};
  }
  return Arguments{};
}

std::optional<LoggingConfig> collect_logging_config(const VanillaMetaData &document) {
  if (!document.logging || !document.logging->client) return std::nullopt;
  const auto &client = *document.logging->client;
  // Filled by position: argument, id, url, sha1, size must follow the field order of
  // LoggingConfig.
  return LoggingConfig{client.argument, client.file.id, client.file.url, client.file.sha1,
                       client.file.size};
}

AssetIndex convert_asset_index(const VanillaMetaData &document) {
  const auto &index = document.asset_index;
  return AssetIndex{index.id, index.url, index.sha1, index.size, index.total_size};
}

} // namespace corvane::loaders

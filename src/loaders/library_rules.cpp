// Selection of libraries, natives, arguments and the asset index from a version document.
#include "loaders/library_rules.h"

#include <string>

#include "util/text.h"

namespace corvane::loaders {
namespace {

constexpr std::string_view kNativesMarker = ":natives-";
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kArchPlaceholder = "${arch}";

template <class File> File file_from(const std::string &name, const Artifact &artifact) {
  return File{name, artifact.url, artifact.path, artifact.sha1, artifact.size};
}

bool is_named_windows_native(std::string_view name) {
  std::string suffix = std::string(kNativesMarker) + std::string(kTargetOsName);
  return name.ends_with(suffix);
}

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

std::vector<std::string> string_entries(const std::vector<nlohmann::json> &values) {
  std::vector<std::string> out;
  for (const auto &value : values) {
    if (value.is_string()) out.push_back(value.get<std::string>());
  }
  return out;
}

} // namespace

bool name_contains_natives_classifier(std::string_view name) {
  return name.find(kNativesMarker) != std::string_view::npos;
}

bool rules_allow_os(const std::vector<Rule> &rules, std::string_view os_name) {
  bool allowed = false;
  for (const auto &rule : rules) {
    bool applies = !rule.os || (rule.os->name && *rule.os->name == os_name);
    if (applies) allowed = rule.action == kAllow;
  }
  return allowed;
}

std::vector<Library> collect_version_libraries(const std::vector<VanillaLibrary> &libraries) {
  std::vector<Library> out;
  for (const auto &entry : libraries) {
    if (name_contains_natives_classifier(entry.name)) continue;
    if (entry.downloads.classifiers) continue;
    if (!entry.downloads.artifact) continue;
    out.push_back(file_from<Library>(entry.name, *entry.downloads.artifact));
  }
  return out;
}

std::vector<Native> collect_windows_natives(const std::vector<VanillaLibrary> &libraries) {
  std::vector<Native> out;
  for (const auto &entry : libraries) {
    if (is_named_windows_native(entry.name)) {
      if (entry.rules && !rules_allow_os(*entry.rules, kTargetOsName)) continue;
      if (entry.downloads.artifact) {
        out.push_back(file_from<Native>(entry.name, *entry.downloads.artifact));
      }
      continue;
    }
    if (!entry.natives || !entry.downloads.classifiers) continue;
    if (entry.rules && !rules_allow_os(*entry.rules, kTargetOsName)) continue;
    auto classifier = entry.natives->find(std::string(kTargetOsName));
    if (classifier == entry.natives->end()) continue;
    auto wanted = replace_all(classifier->second, kArchPlaceholder, kTargetArch);
    auto artifact = entry.downloads.classifiers->find(wanted);
    if (artifact == entry.downloads.classifiers->end()) continue;
    out.push_back(file_from<Native>(entry.name, artifact->second));
  }
  return out;
}

Arguments collect_version_arguments(const VanillaMetaData &document) {
  if (document.arguments) {
    return Arguments{string_entries(document.arguments->game),
                     string_entries(document.arguments->jvm)};
  }
  if (document.minecraft_arguments) {
    return Arguments{util::split_white_space(*document.minecraft_arguments), std::nullopt};
  }
  return Arguments{};
}

AssetIndex convert_asset_index(const VanillaMetaData &document) {
  const auto &index = document.asset_index;
  return AssetIndex{index.id, index.url, index.sha1, index.size, index.total_size};
}

} // namespace corvane::loaders

// What of a version document a 64-bit Windows launch uses: the plain libraries, the native
// archives, the argument lists and the asset index record. Pure functions; they never fail.
#pragma once

#include <string_view>
#include <vector>

#include "loaders/vanilla_document.h"
#include "loaders/version.h"

namespace corvane::loaders {

// The one platform selected for: "windows", architecture "64".
inline constexpr std::string_view kTargetOsName = "windows";
inline constexpr std::string_view kTargetArch = "64";

// Entries with an artifact, without a classifiers map and without ":natives-" in their name, in
// document order. Their rules are not consulted.
std::vector<Library> collect_version_libraries(const std::vector<VanillaLibrary> &libraries);

// The native archives for 64-bit Windows, in document order: entries named "...:natives-windows"
// with an artifact, or entries whose natives map and classifiers name a Windows classifier.
std::vector<Native> collect_windows_natives(const std::vector<VanillaLibrary> &libraries);

// The plain string entries of `arguments` (objects with rules are left out), else the split
// `minecraftArguments` with no jvm list, else nothing.
Arguments collect_version_arguments(const VanillaMetaData &document);

AssetIndex convert_asset_index(const VanillaMetaData &document);

// The last rule that applies to `os_name` (no os, or an os with that name) decides; an action
// other than "allow" disallows; no applying rule disallows.
bool rules_allow_os(const std::vector<Rule> &rules, std::string_view os_name);

bool name_contains_natives_classifier(std::string_view name);

} // namespace corvane::loaders

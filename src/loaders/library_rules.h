// What of a version document a launch on a target platform uses: the class-path libraries, the
// native archives, the argument lists, the logging configuration and the asset index record.
// Every `rules` list is evaluated as the game's own format defines it. Pure functions; they never
// fail: an entry they cannot read is left out.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "loaders/vanilla_document.h"
#include "loaders/version.h"
#include "platform/target.h"

namespace corvane::loaders {

// The class-path libraries, in document order: entries whose rules allow them and whose
// classifier names no other architecture, with an artifact and no classifiers map. Natives named
// for the target ("...:natives-linux") are among them (LWJGL 3 loads them from the class path);
// natives of another system and old-style natives (a classifiers map) are not.
std::vector<Library>
collect_version_libraries(const std::vector<VanillaLibrary> &libraries,
                          const platform::TargetPlatform &target = platform::host_target());

// The native archives to unpack, in document order: allowed entries named for the target's
// natives with an artifact, or allowed entries whose natives map names the target's classifier
// ("${arch}" replaced) in their classifiers map.
std::vector<Native>
collect_target_natives(const std::vector<VanillaLibrary> &libraries,
                       const platform::TargetPlatform &target = platform::host_target());

// `arguments.game` and `arguments.jvm`: strings as they are, and the `value` of each object whose
// rules allow it, in place; else the split `minecraftArguments` with no jvm list, else nothing.
Arguments
collect_version_arguments(const VanillaMetaData &document,
                          const platform::TargetPlatform &target = platform::host_target());

// The texts of one argument list (strings, and the values of allowed objects).
std::vector<std::string>
allowed_argument_values(const std::vector<nlohmann::json> &entries,
                        const platform::TargetPlatform &target = platform::host_target());

// The client's logging configuration file and its JVM argument, when the document names one.
std::optional<LoggingConfig> collect_logging_config(const VanillaMetaData &document);

AssetIndex convert_asset_index(const VanillaMetaData &document);

// The game format's rule evaluation: the last rule that applies decides; a rule applies when its
// `os` (name, arch, version pattern) matches the target and it names no feature (none is ever
// set). An empty list, an action other than "allow" or "disallow", or a feature the format does
// not define disallows. An invalid version pattern never matches.
bool rules_allow(const std::vector<Rule> &rules, const platform::TargetPlatform &target);

// The rules of a loosely read document entry: none when they are not a list of rule objects
// (an action that is not text, an os or feature field of the wrong type).
std::optional<std::vector<Rule>> rules_from_json(const nlohmann::json &rules);

// Whether a library of this name suits the target by its name alone: a classifier that names an
// architecture ("natives-windows-arm64", "linux-aarch_64") must name the target's.
bool classifier_fits_arch(std::string_view name, const platform::TargetPlatform &target);

bool name_contains_natives_classifier(std::string_view name);

} // namespace corvane::loaders

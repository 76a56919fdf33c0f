// Launch-argument templates: "${name}" placeholders replaced by the launch variables.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::install {

// Variable name (auth_player_name, version_name, classpath, ...) to its value; names are
// compared exactly, letter case included.
using LaunchVariables = std::map<std::string, std::string, std::less<>>;

// Each "${key}" (up to the first "}" after the "${") whose key has a value becomes that value;
// every other text, an unknown or unclosed placeholder included, stays as written. Values are
// not scanned again, and a "${" inside an earlier placeholder's key belongs to that placeholder.
std::vector<std::string> substitute_argument_placeholders(const std::vector<std::string> &arguments,
                                                          const LaunchVariables &variables);

} // namespace corvane::install

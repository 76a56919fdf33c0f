// The small line formats of other launchers: PCL.ini favourites and Prism's instance.cfg name.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::config {

// Lines split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> text_lines(std::string_view text);

// The line trimmed and split at its first `separator`, both halves trimmed; nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> split_key_value(std::string_view line,
                                                                             char separator);

// PCL2 favourites: the names of every "CardValue<n>" line whose card "CardKey<n>" is "-1".
std::set<std::string> pcl_favourite_names(std::string_view ini_text);

// The display name of a Prism instance: the first non-blank "name=" value, trimmed.
std::optional<std::string> instance_cfg_name(std::string_view cfg_text);

} // namespace corvane::config

// Paths inside expected texts. The launcher joins a folder and a relative '/'-path with the
// system's separator, so on Windows one printed path mixes '\' and '/'; tests compare such texts
// with every separator as '/'. Here (where '/' is the separator) texts stay as they are.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testkit {

inline std::string slashed(std::string text) {
  if constexpr (std::filesystem::path::preferred_separator != '/')
    std::ranges::replace(text, static_cast<char>(std::filesystem::path::preferred_separator), '/');
  return text;
}

inline std::vector<std::string> slashed(std::vector<std::string> texts) {
  for (auto &text : texts)
    text = slashed(std::move(text));
  return texts;
}

} // namespace corvane::testkit

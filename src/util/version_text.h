// Ordering of version texts such as "1.20.1", "1.20" or "1.20-pre2".
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace corvane::util {

// Splits both texts into parts at every character that is not an ASCII letter or digit and between
// digits and letters, then compares part by part from the left: numbers as numbers, texts by ASCII
// case-folded bytes, a text part below a number. A missing part counts as 0, so trailing zero parts
// do not count ("1.20" equals "1.20.0") and a trailing text part marks a pre-release ("1.20-rc1" is
// below "1.20"). Nothing when either text has no numeric part at all (it cannot be read as a
// version).
std::optional<std::strong_ordering> compare_version_texts(std::string_view a, std::string_view b);

} // namespace corvane::util

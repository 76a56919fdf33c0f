// Version-text comparison.
#include "util/version_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/text.h"

namespace corvane::util {

namespace {

// Cuts each version text into runs of digits and runs of letters, then walks the two lists side by
// side until a pair differs. The parts are views into the caller's text, so no characters are
// copied while splitting, and both texts must stay alive until the comparison returns. Numbers are
// never converted to an integer type: the comparison relies on the split having removed their
// leading zeros.
struct VersionPart {
  bool numeric;
  std::string_view text; // digits without leading zeros, or the text as written
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters, so a multi-byte UTF-8 character stays inside one text part
// instead of acting as a separator.
bool is_letter(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

std::optional<std::vector<VersionPart>> split(std::string_view text) {
  std::vector<VersionPart> parts;
  bool any_number = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_digit(text[i])) {
      std::size_t start = i;
      while (i < text.size() && is_digit(text[i]))
        ++i;
      std::string_view digits = text.substr(start, i - start);
      // Stops at one digit, so "007" becomes "7" but "000" stays "0" and still equals the part
      // that stands in for a missing one.
      while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
      parts.push_back({true, digits});
      any_number = true;
    } else if (is_letter(text[i])) {
      std::size_t start = i;
      while (i < text.size() && is_letter(text[i]))
        ++i;
      parts.push_back({false, text.substr(start, i - start)});
    } else {
      ++i;
    }
  }
  if (!any_number) return std::nullopt;
  return parts;
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer run is the larger number, so "10" beats "9" by length alone.
  // At equal length byte order is numeric order, and no run of digits can overflow.
  if (a.size() != b.size()) return a.size() <=> b.size();
  int c = a.compare(b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

std::strong_ordering compare_parts(const VersionPart &a, const VersionPart &b) {
  if (a.numeric && b.numeric) return compare_numbers(a.text, b.text);
  if (a.numeric != b.numeric)
    return a.numeric ? std::strong_ordering::greater : std::strong_ordering::less;
  int c = to_lower_ascii(a.text).compare(to_lower_ascii(b.text));
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

} // namespace

std::optional<std::strong_ordering> compare_version_texts(std::string_view a, std::string_view b) {
  auto left = split(a);
  auto right = split(b);
  if (!left || !right) return std::nullopt;
  static const VersionPart zero{true, "0"};
  const std::size_t n = std::max(left->size(), right->size());
  for (std::size_t i = 0; i < n; ++i) {
    const VersionPart &x = i < left->size() ? (*left)[i] : zero;
    const VersionPart &y = i < right->size() ? (*right)[i] : zero;
    if (auto c = compare_parts(x, y); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

} // namespace corvane::util

// Text and paths, and confined path joins.
#include "util/paths.h"

#include <type_traits>

#include "util/text.h"

namespace corvane::util {

namespace {

// A path's native string is bytes (POSIX) or UTF-16 (Windows); only the one that applies is
// instantiated.
template <class Char> std::basic_string<Char> native_from_utf8(std::string_view text) {
  if constexpr (sizeof(Char) == 1) {
    return std::basic_string<Char>(text.begin(), text.end());
  } else {
    static_assert(sizeof(Char) == 2);
    std::u16string wide = utf8_to_utf16(text);
    return std::basic_string<Char>(wide.begin(), wide.end());
  }
}

template <class Char> std::string native_to_utf8(const std::basic_string<Char> &native) {
  if constexpr (sizeof(Char) == 1) {
    return std::string(native.begin(), native.end());
  } else {
    static_assert(sizeof(Char) == 2);
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  }
}

} // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(native_from_utf8<std::filesystem::path::value_type>(text));
}

std::string path_to_utf8(const std::filesystem::path &path) {
  return native_to_utf8(path.native());
}

std::u16string utf8_to_utf16(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::u16string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    auto cp = next_code_point(valid, pos);
    if (!cp) break; // cannot happen after the lossy decoding
    if (*cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool holds_nul(const std::filesystem::path &path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return false;
    default:
      break;
    }
  }
  return name.back() != '.' && name.back() != ' ';
}

std::expected<std::filesystem::path, std::string> confined_join(const std::filesystem::path &base,
                                                                std::string_view relative) {
  auto reject = [&] { return std::unexpected("unsafe path `" + std::string(relative) + "`"); };
  if (relative.empty()) return reject();
  // Checked piece by piece, then joined once: appending each piece would parse the whole path
  // again every time, and the pieces are UTF-8 text, not the system's narrow encoding.
  std::string pieces;
  pieces.reserve(relative.size());
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    auto part = relative.substr(start, end - start);
    if (!is_safe_path_component(part)) return reject();
    if (!pieces.empty()) pieces += '/';
    pieces += part;
    start = end + 1;
  }
  auto joined = path_from_utf8(pieces);
  joined.make_preferred();
  return base / joined;
}

} // namespace corvane::util

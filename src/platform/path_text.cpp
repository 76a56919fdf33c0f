// Where text and paths meet.
#include "platform/path_text.h"

#include "platform/utf8.h"

namespace corvane::platform {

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

bool holds_nul(const std::filesystem::path &path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

} // namespace corvane::platform

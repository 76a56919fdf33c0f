// Unicode white space, trimming and splitting, and small ASCII helpers.
#include "util/text.h"
#include "platform/utf8.h"

namespace corvane::util {

// The 2000 to 200A range is tested in the default branch. U+200B, just past it, does not count as
// white space, so trimming and splitting keep it.
bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  // `next` is a trial position: `pos` moves only once the code point there has proved to be white
  // space. A byte that does not decode ends the trimming and is kept.
  while (pos < text.size()) {
    std::size_t next = pos;
    auto cp = platform::next_code_point(text, next);
    if (!cp || !is_unicode_white_space(*cp)) break;
    pos = next;
  }
  return text.substr(pos);
}

// Scans forward, since code points are decoded from their first byte, and remembers where the last
// non-white one ended: "a b " sets `end` to 1, then 3, and drops the final space.
std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto cp = platform::next_code_point(text, pos);
    if (!cp) {
      // Past an undecodable byte nothing more is judged: the whole rest is kept, trailing white
      // space included.
      end = text.size();
      break;
    }
    if (!is_unicode_white_space(*cp)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): "é", the bytes C3 A9, counts once.
std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The pieces are views into `text`, so they are valid only as long as its bytes are.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    // May equal the size after a final separator; the next round then adds the last, empty piece.
    start = end + 1;
  }
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = platform::next_code_point(text, pos);
    if (!cp) {
      // Steps exactly one byte past the start, so the loop advances whatever the failed decoding
      // did to `pos`.
      pos = start + 1;
      current += text[start];
      continue;
    }
    if (is_unicode_white_space(*cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next piece.
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

} // namespace corvane::util

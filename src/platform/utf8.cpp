// UTF-8 checks and decoding, and the UTF-16 form.
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvane::platform {

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed. Follows the table of
// well-formed byte sequences, so overlongs and surrogates are rejected by the second byte's range.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  // A read past the end gives -1, which lies in none of the ranges below, so a sequence cut off by
  // the end of the text is ill-formed without length checks of its own. `pos` itself must lie
  // inside `s`.
  auto byte = [&](std::size_t i) -> int {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : -1;
  };
  int b0 = byte(0);
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  if (b0 < 0x80) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  // Four lead bytes narrow the range of the second byte. ED A0 80 would decode to the surrogate
  // U+D800 and F4 90 80 80 to U+110000, so both fail here.
  int lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (in(b0, 0xE0, 0xEF)) return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  if (in(b0, 0xF0, 0xF4))
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  // What is left cannot begin a sequence: 80 to BF only continue one, C0 and C1 would start
  // overlongs of ASCII, and F5 to FF lie above U+10FFFF.
  return 0;
}

// Bytes of the maximal subpart at an ill-formed `pos`: the longest prefix that could still
// begin a well-formed sequence, at least one byte, so each such subpart becomes one U+FFFD.
std::size_t maximal_subpart(std::string_view s, std::size_t pos) {
  auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t expected = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                         : b0 >= 0xE0 && b0 <= 0xEF ? 3
                         : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                    : 1;
  // These limits must stay the same as in sequence_length. For E2 82 41 the result is 2, so the
  // 'A' survives the replacement; for ED A0 it is 1, and the A0 is then judged by itself.
  int lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  std::size_t n = 1;
  while (n < expected && pos + n < s.size()) {
    int b = static_cast<unsigned char>(s[pos + n]);
    int l = n == 1 ? lo : 0x80, h = n == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++n;
  }
  return n;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Eight ASCII bytes at a time: documents are mostly ASCII and checked whole on every launch.
    while (bytes.size() - pos >= 8) {
      std::uint64_t word;
      // Copied because `pos` need not be aligned for a 64-bit read. The mask tests the top bit of
      // each byte, so byte order does not matter.
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // The word loop can end exactly at the end of the text, where sequence_length must not be
    // called.
    if (pos == bytes.size()) break;
    std::size_t n = sequence_length(bytes, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t n = sequence_length(bytes, pos);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // At least one byte is skipped, so the loop always moves on.
      pos += maximal_subpart(bytes, pos);
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t &pos) {
  // On failure `pos` stays at the ill-formed byte, and the caller decides how to go on.
  std::size_t n = sequence_length(text, pos);
  if (n == 0) return std::nullopt;
  auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
  };
  char32_t cp = 0;
  switch (n) {
  case 1:
    cp = b(0);
    break;
  case 2:
    cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    break;
  case 3:
    cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    break;
  default:
    // F0 9F 98 80 gives 0x1F000 | 0x600 = U+1F600.
    cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  pos += n;
  return cp;
}

void append_utf8(std::string &out, char32_t cp) {
  // `cp` is not checked: a surrogate would be written as three ill-formed bytes, so utf16_to_utf8
  // replaces lone ones before it calls this.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::u16string out;
  // Enough for any text: one to three bytes become one unit, four bytes become two.
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    auto cp = next_code_point(valid, pos);
    if (!cp) break; // cannot happen after the lossy decoding
    if (*cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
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
      // Only this unit is replaced; the one after an unpaired high surrogate is still read by
      // itself in the next round.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

} // namespace corvane::platform

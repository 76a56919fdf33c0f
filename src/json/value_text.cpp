// How values are shown in messages and how doubles are written.
#include "json/value_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/utf8.h"
#include "util/text.h"
#include "util/unicode_tables.h"

namespace corvane::json {

namespace {

struct Digits {
  bool negative = false;
  std::string digits; // shortest round-trip digits, no leading zero
  int k = 0;          // value = digits * 10^k
};

Digits shortest_digits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  if (sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  d.k = exp10 - (static_cast<int>(d.digits.size()) - 1);
  return d;
}

} // namespace

std::string describe_number(const Number &n, std::string_view text) {
  switch (n.kind) {
  case Number::Kind::unsigned_integer:
    return "integer `" + std::to_string(n.u) + "`";
  case Number::Kind::negative_integer:
    return "integer `" + std::to_string(n.i) + "`";
  case Number::Kind::big_integer:
    return "integer `" + std::string(text.substr(n.begin, n.end - n.begin)) + "`";
  case Number::Kind::floating:
    break;
  }
  // The same digits as the writer: "1.5", "4.0", "1e20", "1e-7".
  return "floating point `" + format_double(n.d) + "`";
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  char buf[16];
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    auto cp = platform::next_code_point(s, pos);
    if (!cp) {
      // Not text: the byte itself, as byte strings are shown.
      std::snprintf(buf, sizeof buf, "\\x%02X", byte);
      out += buf;
      pos = start + 1;
      continue;
    }
    switch (*cp) {
    case U'\0':
      out += "\\0";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'"':
      out += "\\\"";
      break;
    default:
      // Grapheme extenders wherever they stand, so that no mark hides by joining the character
      // before it (a quote, an escape, a letter); what is not printable would not show at all.
      if (util::unicode::is_grapheme_extend(*cp) || util::unicode::is_unprintable(*cp)) {
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(*cp));
        out += buf;
      } else {
        out.append(s.substr(start, pos - start));
      }
    }
  }
  out += '"';
  return out;
}

std::string format_double(double v) {
  Digits d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const std::string &digits = d.digits;
  int length = static_cast<int>(digits.size());
  int k = d.k;
  int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

} // namespace corvane::json

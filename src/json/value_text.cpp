// How values are shown in messages and how doubles are written.
#include "json/value_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace corvane::json {

std::string describe_number(const Number& n, std::string_view text) {
  switch (n.kind) {
  case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.u) + "`";
  case Number::Kind::negative_integer: return "integer `" + std::to_string(n.i) + "`";
  case Number::Kind::big_integer:
    return "integer `" + std::string(text.substr(n.begin, n.end - n.begin)) + "`";
  case Number::Kind::floating: break;
  }
  // Shortest round-trip digits in plain notation, never an exponent.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, n.d, std::chars_format::fixed);
  std::string digits(buf, res.ptr);
  if (digits.find('.') == std::string::npos) digits += ".0";
  return "floating point `" + digits + "`";
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
        out += buf;
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  out += '"';
  return out;
}

std::string format_double(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // value = digits * 10^k
  int length = static_cast<int>(digits.size());
  int k = exp10 - (length - 1);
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

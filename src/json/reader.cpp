// The pull reader: syntax, strings, numbers and nesting, with the positions of their errors.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/utf8.h"
#include "util/text.h"
#include "json/messages.h"
#include "json/value_text.h"

namespace corvane::json {

namespace {

// 0: a byte that a string takes as it is; 1: quote; 2: backslash; 3: control; 4: non-ASCII.
constexpr std::array<unsigned char, 256> string_class = [] {
  // The table starts zeroed, so each byte not set below, 0x7F included, is of class 0 and is taken
  // as it is.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 3;
  t['"'] = 1;
  t['\\'] = 2;
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = 4;
  return t;
}();

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t utf8_length(const unsigned char *p, const unsigned char *end) {
  // p must be before end, since p[0] is read unchecked. The later bytes are read only after avail
  // has shown that they exist.
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  std::size_t avail = static_cast<std::size_t>(end - p);
  unsigned b0 = p[0];
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes, which
  // UTF-8 forbids as overlong.
  if (in(b0, 0xC2, 0xDF)) return avail >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  // Four lead bytes narrow the range of the second byte: 0xE0 and 0xF0 to shut out overlong forms,
  // 0xED to shut out the surrogates U+D800 to U+DFFF, and 0xF4 to stay within U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (in(b0, 0xE0, 0xEF)) return avail >= 3 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  if (in(b0, 0xF0, 0xF4))
    return avail >= 4 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Returns -1 for a byte that is no hex digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(const char *p, const char *end) { return p != end && *p >= '0' && *p <= '9'; }

} // namespace

bool Reader::fail(std::string_view message, std::size_t at) {
  // The byte itself is counted in, which makes columns start at 1: a failure at offset 0 is column
  // 1. At size() there is no byte to count, so the column is the length of the last line.
  return fail_before(message, at < size() ? at + 1 : size());
}

// Line 1 + the line feeds before `offset`; column: the bytes of that line before `offset`.
bool Reader::fail_before(std::string_view message, std::size_t offset) {
  // Keeps the first failure: an outer reader that fails again on its way up doesn't replace the
  // message or the position.
  if (failed_) return false;
  failed_ = true;
  if (offset > size()) offset = size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = Error{std::string(message), line, offset - line_start};
  // Stop every later read at once.
  p_ = end_;
  return false;
}

bool Reader::fail_unplaced(std::string_view message) {
  if (failed_) return false;
  // p_ stays where it is, unlike in fail_before, because place_failure must still look at the
  // bytes after the value. Until then error_ holds a message without a position.
  failed_ = true;
  unplaced_ = true;
  error_.message = message;
  return false;
}

void Reader::place_failure(int close) {
  if (!unplaced_) return;
  unplaced_ = false;
  // fail_before ignores a reader that has already failed, so the flag is lifted while the same
  // failure is recorded again with its position.
  failed_ = false;
  int c = peek();
  // The test for c >= 0 matters at the root, where close is -1 and would equal what peek returns
  // at the end of the text.
  if (c >= 0 && c == close) {
    ++p_;
  } else if (c == ',' && close == ']') {
    // In a list the failure moves past the comma and the white space after it. For "[5 , 6]"
    // failing after the 5, p_ goes from 2 to 5 and the column is 5. In an object the comma is not
    // consumed.
    ++p_;
    peek();
  }
  // fail_before replaces error_ as a whole, so the text is taken out first.
  std::string message = std::move(error_.message);
  fail_before(message, offset());
}

bool Reader::fail_expected_value() {
  int c = peek();
  if (c < 0) return fail(messages::eof_value, size());
  return fail(messages::expected_value, offset());
}

bool Reader::finish() {
  if (failed_) return false;
  // peek skips the white space, so any byte it still returns lies beyond the root value.
  if (peek() >= 0) return fail(messages::trailing_characters, offset());
  return true;
}

bool Reader::enter() {
  // The test comes before the increment: at depth_ 126 a bracket is accepted and makes 127, the
  // next one fails. This also keeps depth_ within first_.
  if (depth_ + 1 >= max_depth) return fail(messages::recursion_limit_exceeded, offset());
  ++depth_;
  first_[depth_] = true;
  // Consumes the bracket without testing it, so the caller must have peeked at it.
  ++p_;
  return true;
}

bool Reader::begin_object() {
  if (peek() != '{') return fail_invalid_type("a map");
  return enter();
}

bool Reader::begin_array() {
  if (peek() != '[') return fail_invalid_type("a sequence");
  return enter();
}

bool Reader::next_key(std::string_view &key) {
  if (failed_) return false;
  int c = peek();
  if (c < 0) return fail(messages::eof_object, size());
  if (c == '}') {
    ++p_;
    // Goes back to the enclosing container. Its own first_ entry was cleared when its current
    // member began, so it will ask for a comma next.
    --depth_;
    return false;
  }
  // No comma is looked for in front of the first key. A text such as "{,": leaves the comma in c,
  // and it fails below as a key that is not a string.
  if (first_[depth_]) {
    first_[depth_] = false;
  } else if (c == ',') {
    ++p_;
    c = peek();
    if (c == '}') return fail(messages::trailing_comma, offset());
    if (c < 0) return fail(messages::eof_value, size());
  } else {
    return fail(messages::expected_object_comma_or_end, offset());
  }
  if (c != '"') return fail(messages::key_must_be_a_string, offset());
  ++p_;
  // The key may point into scratch_, which the next string read can overwrite, so a caller that
  // needs it longer must copy it before reading the value.
  return scan_string(key, scratch_);
}

bool Reader::expect_colon() {
  if (failed_) return false;
  int c = peek();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c < 0) return fail(messages::eof_object, size());
  return fail(messages::expected_colon, offset());
}

bool Reader::next_element() {
  if (failed_) return false;
  int c = peek();
  if (c < 0) return fail(messages::eof_list, size());
  if (c == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    // The first element is announced without a look at its byte, so for "[," it is the reader of
    // the element that meets the comma and reports it.
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return fail(messages::expected_list_comma_or_end, offset());
  ++p_;
  c = peek();
  if (c == ']') return fail(messages::trailing_comma, offset());
  if (c < 0) return fail(messages::eof_value, size());
  return true;
}

bool Reader::end_record_array() {
  if (failed_) return false;
  int c = peek();
  if (c == ']') {
    // Does the work that next_element does at a closing bracket, but reports it as success: here
    // the bracket is what the caller needs, not the end of a loop.
    ++p_;
    --depth_;
    return true;
  }
  if (c < 0) return fail(messages::eof_list, size());
  if (c == ',') {
    ++p_;
    if (peek() == ']') return fail(messages::trailing_comma, offset());
  }
  // After a comma, peek has moved p_ on, so the error points at the surplus element and not at the
  // comma.
  return fail(messages::trailing_characters, offset());
}

bool Reader::end_variant_object() {
  if (failed_) return false;
  int c = peek();
  if (c == '}') {
    ++p_;
    --depth_;
    return true;
  }
  if (c < 0) return fail(messages::eof_object, size());
  // The unexpected byte stays unconsumed and the error is placed on the byte before it, unlike the
  // other syntax errors of the object methods.
  return fail_before(messages::expected_value, offset());
}

bool Reader::scan_ident(std::string_view rest) {
  for (char want : rest) {
    if (p_ == end_) return fail(messages::eof_value, size());
    // "nulx" fails at the x, column 4. What follows a complete word is not looked at: the x of
    // "nullx" is left for the next call to reject.
    if (*p_ != want) return fail(messages::expected_ident, offset());
    ++p_;
  }
  return true;
}

bool Reader::read_null() {
  // This guard is needed because the step below is unconditional: after a failure p_ equals end_
  // and would move past the buffer.
  if (failed_) return false;
  ++p_; // 'n'
  return scan_ident("ull");
}

bool Reader::read_bool(bool &out) {
  int c = peek();
  if (c == 't') {
    ++p_;
    // out is set before the rest of the word is checked, so it may have changed even when the call
    // returns false.
    out = true;
    return scan_ident("rue");
  }
  if (c == 'f') {
    ++p_;
    out = false;
    return scan_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool Reader::read_string(std::string &out) {
  if (peek() != '"') return fail_invalid_type("a string");
  ++p_;
  std::string_view v;
  if (!scan_string(v, scratch_)) return false;
  // Copies the bytes, so unlike the view from read_string_view the result outlives later reads.
  out.assign(v.data(), v.size());
  return true;
}

bool Reader::read_string_view(std::string_view &out) {
  if (peek() != '"') return fail_invalid_type("a string");
  ++p_;
  return scan_string(out, scratch_);
}

bool Reader::scan_string(std::string_view &out, std::string &buf) {
  // p_ is just past the opening quote. A string without escapes becomes a view straight into the
  // input and leaves buf untouched.
  const char *start = p_;
  const char *p = p_;
  for (;;) {
    // Eight plain bytes at a time: no quote, backslash, control or non-ASCII byte among them.
    while (end_ - p >= 8) {
      std::uint64_t w;
      // memcpy reads the word at any alignment.
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
      // The exclusive or turns a matching byte into zero, and (x - 1) & ~x then sets the high bit
      // of a zero byte. Subtracting 0x20 does so for control bytes, and w itself carries it for
      // non-ASCII. For "A" (0x41) all four terms leave the bit clear.
      std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
      std::uint64_t special =
          ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | (w - ones * 0x20) | w;
      // A borrow between bytes can also flag a plain byte, but only in a word that holds a special
      // one. Stopping is enough, since the byte loop below finds the exact place.
      if ((special & highs) != 0) break;
      p += 8;
    }
    // Also handles the last bytes of the text, when fewer than eight remain.
    while (p != end_ && string_class[static_cast<unsigned char>(*p)] == 0)
      ++p;
    if (p == end_) {
      p_ = end_;
      return fail(messages::eof_string, size());
    }
    switch (string_class[static_cast<unsigned char>(*p)]) {
    case 0:
      continue; // the word test stopped early
    case 1:
      out = std::string_view(start, static_cast<std::size_t>(p - start));
      p_ = p + 1;
      return true;
    case 2:
      // The plain bytes before the first backslash are copied, and scan_escaped appends the
      // decoded rest to them.
      buf.assign(start, p);
      p_ = p;
      return scan_escaped(out, buf);
    case 3:
      return fail_control_character(static_cast<std::size_t>(p - begin_));
    default: {
      auto n = utf8_length(reinterpret_cast<const unsigned char *>(p),
                           reinterpret_cast<const unsigned char *>(end_));
      if (n == 0)
        return fail(messages::invalid_unicode_code_point, static_cast<std::size_t>(p - begin_));
      // A whole sequence is stepped over at once, so its continuation bytes are not classified on
      // their own; then the word test resumes.
      p += n;
    }
    }
  }
}

// The rest of a string that holds escapes, decoded into buf; p_ is at a backslash.
bool Reader::scan_escaped(std::string_view &out, std::string &buf) {
  auto at = [&](const char *q) { return static_cast<std::size_t>(q - begin_); };
  const char *p = p_;
  // Four hex digits after "\u", taken as one group before any is checked: fewer than four bytes
  // left is the end of the text, a bad digit anywhere in the group stands at its fourth byte, in
  // read and skipped strings alike. False with the failure recorded.
  auto hex4 = [&](unsigned &value) {
    value = 0;
    if (end_ - p < 4) return fail(messages::eof_string, size());
    const char *group = p;
    p += 4;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(group[k]);
      if (h < 0) return fail(messages::invalid_escape, at(group + 3));
      value = value * 16 + static_cast<unsigned>(h);
    }
    return true;
  };
  for (;;) {
    if (p == end_) return fail(messages::eof_string, size());
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      p_ = p + 1;
      // The view points into buf and holds until buf is next changed.
      out = buf;
      return true;
    }
    if (c < 0x20) return fail_control_character(at(p));
    if (c >= 0x80) {
      auto n = utf8_length(reinterpret_cast<const unsigned char *>(p),
                           reinterpret_cast<const unsigned char *>(end_));
      if (n == 0) return fail(messages::invalid_unicode_code_point, at(p));
      buf.append(p, n);
      p += n;
      continue;
    }
    if (c != '\\') {
      buf.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    ++p;
    if (p == end_) return fail(messages::eof_string, size());
    switch (*p) {
    case '"':
      buf.push_back('"');
      break;
    case '\\':
      buf.push_back('\\');
      break;
    case '/':
      buf.push_back('/');
      break;
    case 'b':
      buf.push_back('\b');
      break;
    case 'f':
      buf.push_back('\f');
      break;
    case 'n':
      buf.push_back('\n');
      break;
    case 'r':
      buf.push_back('\r');
      break;
    case 't':
      buf.push_back('\t');
      break;
    case 'u': {
      ++p;
      unsigned n1;
      if (!hex4(n1)) return false;
      // While skipping, the digits are checked but nothing is appended and pairs are not matched.
      // buf is then incomplete, which is harmless because skip_value drops the string.
      if (skipping_) continue;
      // A low surrogate can't come first. hex4 left p after the group, so p - 1 is its last digit.
      if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(messages::lone_leading_surrogate, at(p - 1));
      if (n1 < 0xD800 || n1 > 0xDBFF) {
        platform::append_utf8(buf, n1);
        continue;
      }
      if (p == end_) return fail(messages::eof_string, size());
      if (*p != '\\') return fail(messages::unexpected_end_of_hex_escape, at(p));
      ++p;
      if (p == end_) return fail(messages::eof_string, size());
      if (*p != 'u') return fail(messages::unexpected_end_of_hex_escape, at(p));
      ++p;
      unsigned n2;
      if (!hex4(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(messages::lone_leading_surrogate, at(p - 1));
      // Each half gives ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      platform::append_utf8(buf, 0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00));
      continue;
    }
    default:
      return fail(messages::invalid_escape, at(p));
    }
    ++p;
  }
}

bool Reader::read_number(Number &n) {
  // *p is read below without a test for the end, so a failed reader, whose p_ is at end_, must
  // return here.
  if (failed_) return false;
  const char *p = p_;
  n.begin = offset();
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p == end_) {
    p_ = end_;
    return fail(messages::eof_value, size());
  }
  std::uint64_t value = 0;
  bool overflow = false;
  if (*p == '0') {
    ++p;
    // A leading zero must stand alone: "01" fails at the 1, while "0", "0.5" and "0e1" go on.
    if (is_digit(p, end_))
      return fail(messages::invalid_number, static_cast<std::size_t>(p - begin_));
  } else if (*p >= '1' && *p <= '9') {
    do {
      unsigned d = static_cast<unsigned>(*p - '0');
      // Tests value * 10 + d against the limit without computing it. With value
      // 1844674407370955161 a digit 5 still fits, as (UINT64_MAX - 5) / 10 is the same number; a
      // digit 6 gives one less and sets overflow. Scanning goes on, since the syntax must still be
      // checked.
      if (value > (UINT64_MAX - d) / 10) overflow = true;
      value = value * 10 + d;
      ++p;
    } while (is_digit(p, end_));
  } else {
    return fail(messages::invalid_number, static_cast<std::size_t>(p - begin_));
  }
  bool floating = false;
  // At least one digit must follow a point or an exponent: "1." at the end of the text is an
  // unexpected end, "1.x" fails at the x.
  auto digits_after = [&]() {
    if (p == end_) {
      p_ = end_;
      return fail(messages::eof_value, size());
    }
    if (!is_digit(p, end_))
      return fail(messages::invalid_number, static_cast<std::size_t>(p - begin_));
    while (is_digit(p, end_))
      ++p;
    return true;
  };
  if (p != end_ && *p == '.') {
    ++p;
    floating = true;
    if (!digits_after()) return false;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    floating = true;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (!digits_after()) return false;
  }
  // The syntax is complete, so the number is consumed before its range is judged. The range errors
  // below therefore point at n.end - 1, its last byte.
  p_ = p;
  n.end = offset();
  // For a skipped number only begin and end are filled in; kind and the values keep their
  // defaults.
  if (skipping_) return true;
  if (!floating && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::unsigned_integer;
      n.u = value;
      return true;
    }
    // The magnitude may reach 2^63, one more than the largest positive value. Negating in unsigned
    // arithmetic avoids signed overflow there and yields the smallest std::int64_t.
    if (value != 0 && value <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::negative_integer;
      n.i = static_cast<std::int64_t>(0 - value);
      return true;
    }
    // "-0" and negatives below the signed range are floating point, as the generic value has them.
    if (value == 0) {
      n.kind = Number::Kind::floating;
      n.d = -0.0;
      return true;
    }
    // A negative below the signed range, such as -9223372036854775809, joins the path of the
    // integers too large for 64 bits and becomes a big_integer.
    overflow = true;
  }
  n.kind = overflow && !floating ? Number::Kind::big_integer : Number::Kind::floating;
  double d = 0;
  // The text is parsed again from its first byte, minus sign included. from_chars does not depend
  // on the locale, and on result_out_of_range it leaves d as it was, so d must be set by hand.
  auto res = std::from_chars(begin_ + n.begin, p, d);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow has no double.
    bool tiny = false;
    for (const char *q = begin_ + n.begin; q != p; ++q) {
      if (*q == 'e' || *q == 'E') {
        tiny = q + 1 != p && q[1] == '-';
        break;
      }
    }
    if (!tiny) return fail(messages::number_out_of_range, n.end - 1);
    // The sign survives: -1e-400 becomes -0.0 and 1e-400 becomes 0.0.
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(d)) {
    return fail(messages::number_out_of_range, n.end - 1);
  }
  n.d = d;
  return true;
}

bool Reader::read_double(double &out) {
  int c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type("f64");
  Number n;
  if (!read_number(n)) return false;
  switch (n.kind) {
  case Number::Kind::unsigned_integer:
    // Integers are accepted as doubles, and magnitudes above 2^53 may be rounded.
    out = static_cast<double>(n.u);
    break;
  case Number::Kind::negative_integer:
    out = static_cast<double>(n.i);
    break;
  // Covers floating and big_integer, which both keep their value in d.
  default:
    out = n.d;
  }
  return true;
}

bool Reader::fail_invalid_number_value(const Number &n, std::string_view expected) {
  // describe_number also gets the whole text, and n holds the offsets of the number in it. The
  // number is already consumed, so the error goes to its last byte.
  return fail(messages::invalid_value(describe_number(n, text()), expected), n.end - 1);
}

bool Reader::fail_invalid_number_type(const Number &n, std::string_view expected) {
  return fail(messages::invalid_type(describe_number(n, text()), expected), n.end - 1);
}

bool Reader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  int c = peek();
  std::string found;
  switch (c) {
  case 'n':
    // The scalar is read in full, so a syntax error inside it is reported instead of the type
    // mismatch.
    if (!read_null()) return false;
    found = "null";
    break;
  case 't':
  case 'f': {
    bool b;
    if (!read_bool(b)) return false;
    found = b ? "boolean `true`" : "boolean `false`";
    break;
  }
  case '"': {
    std::string_view s;
    ++p_;
    if (!scan_string(s, scratch_)) return false;
    // s may point into scratch_, so its text is copied into found before anything else is read.
    found = "string " + debug_quoted(s);
    break;
  }
  case '[':
    // A container is not consumed. The error is placed before its bracket, so a "[" at the start
    // of the text gives column 0.
    return fail_before(messages::invalid_type("sequence", expected), offset());
  case '{':
    return fail_before(messages::invalid_type("map", expected), offset());
  default:
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!read_number(n)) return false;
      return fail_invalid_number_type(n, expected);
    }
    return fail_expected_value();
  }
  // The scalar has just been consumed, so last_offset is its last byte: for "ab" with its quotes
  // at the start of the text, the column is 4.
  return fail(messages::invalid_type(found, expected), last_offset());
}

bool Reader::read_value(Value &out) {
  int c = peek();
  switch (c) {
  case -1:
    return fail(messages::eof_value, size());
  case 'n':
    out = nullptr;
    return read_null();
  case 't':
  case 'f': {
    bool b = false;
    if (!read_bool(b)) return false;
    out = b;
    return true;
  }
  case '"': {
    std::string_view s;
    ++p_;
    if (!scan_string(s, scratch_)) return false;
    out = std::string(s);
    return true;
  }
  case '[': {
    // enter also limits how deep read_value can call itself, and so how much stack it uses.
    if (!enter()) return false;
    out = Value::array();
    auto &array = out.get_ref<Value::array_t &>();
    while (next_element()) {
      array.emplace_back();
      // back() is taken anew for each element, as emplace_back may have moved the earlier ones. On
      // failure the partly filled array stays in out.
      if (!read_value(array.back())) return false;
    }
    // next_element returns false both at the bracket and on failure; ok tells the two apart.
    return ok();
  }
  case '{': {
    if (!enter()) return false;
    out = Value::object();
    auto &object = out.get_ref<Value::object_t &>();
    std::string_view key;
    while (next_key(key)) {
      // The key is copied before the value is read, which may overwrite scratch_. A repeated key
      // finds the same slot, so the later value replaces the earlier: {"a":1,"a":2} gives 2.
      auto &slot = object[std::string(key)];
      if (!expect_colon() || !read_value(slot)) return false;
    }
    return ok();
  }
  default:
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!read_number(n)) return false;
      switch (n.kind) {
      case Number::Kind::unsigned_integer:
        out = n.u;
        break;
      case Number::Kind::negative_integer:
        out = n.i;
        break;
      default:
        out = n.d;
      }
      return true;
    }
    return fail(messages::expected_value, offset());
  }
}

bool Reader::fail_control_character(std::size_t at) {
  // A skipped string places it on the byte before.
  return skipping_ ? fail_before(messages::control_character, at)
                   : fail(messages::control_character, at);
}

// Iterative, with the open brackets on a stack of its own: a skipped value may nest without limit
// (the nesting limit is for values that are read). After a comma a value (in an array) or a key
// (in an object) must follow, so a trailing comma is "expected value" or "key must be a string".
bool Reader::skip_value() {
  // Puts the flag back on each way out, failures included. It saves the earlier value and doesn't
  // just clear the flag, so it must be built before the flag is set.
  struct Skipping {
    bool &flag, was;
    ~Skipping() { flag = was; }
  } skipping{skipping_, skipping_};
  skipping_ = true;
  std::vector<char> open;
  for (;;) {
    bool opened = false;
    int c = peek();
    switch (c) {
    case -1:
      return fail(messages::eof_value, size());
    case 'n':
      if (!read_null()) return false;
      break;
    case 't':
    case 'f': {
      bool b;
      if (!read_bool(b)) return false;
      break;
    }
    case '"': {
      std::string_view s;
      ++p_;
      if (!scan_string(s, scratch_)) return false;
      break;
    }
    case '[':
    case '{':
      // Only the bracket is remembered. enter is not called, so depth_ and first_ keep describing
      // the containers that are being read.
      open.push_back(static_cast<char>(c));
      ++p_;
      opened = true;
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!read_number(n)) return false;
        break;
      }
      return fail(messages::expected_value, offset());
    }
    // Close what ends here; then a comma, or the first member of what was just opened.
    bool after_value = !opened;
    // For [1,{}] the 1 is followed by a comma, which leads to the next value; the braces then open
    // and close, the bracket closes in the same loop, and the empty stack ends the skip.
    for (;;) {
      // Returns before peeking, so whatever follows the skipped value is left to the caller.
      if (open.empty()) return true;
      char frame = open.back();
      int d = peek();
      if (d == ',' && after_value) {
        ++p_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++p_;
        open.pop_back();
        // The closed container is itself a complete value of the one around it, so a comma or
        // another closing bracket may follow.
        after_value = true;
        continue;
      }
      if (d < 0) return fail(frame == '[' ? messages::eof_list : messages::eof_object, size());
      if (after_value)
        return fail(frame == '[' ? messages::expected_list_comma_or_end
                                 : messages::expected_object_comma_or_end,
                    offset());
      // Reached only right after an opening bracket, with the first member next. A comma there is
      // not consumed and fails as a value or key.
      break;
    }
    // open is not empty here, as the loop above returns in that case. In an object the key and
    // colon are consumed now, so the next round starts at a value in both kinds of container.
    if (open.back() == '{') {
      int d = peek();
      if (d < 0) return fail(messages::eof_object, size());
      if (d != '"') return fail(messages::key_must_be_a_string, offset());
      ++p_;
      std::string_view key;
      if (!scan_string(key, scratch_)) return false;
      d = peek();
      if (d < 0) return fail(messages::eof_object, size());
      if (d != ':') return fail(messages::expected_colon, offset());
      ++p_;
    }
  }
}

} // namespace corvane::json

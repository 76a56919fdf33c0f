// The strict pull reader over a byte buffer: white space, strings, numbers, nesting and the
// syntax errors with their positions. Typed reading (record.h) and the generic value build on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/error.h"

namespace corvane::json {

// The generic value of loosely read documents (objects keep their keys sorted).
using Value = nlohmann::json;

// Arrays and objects may be nested this many levels minus one; the next opening bracket fails.
inline constexpr std::size_t max_depth = 128;

// A scanned number: its kind, its value and where its text lies.
struct Number {
  enum class Kind {
    unsigned_integer, // `u`
    negative_integer, // `i`
    floating,         // `d`: a fraction or exponent, or "-0"
    big_integer,      // integer syntax outside both 64-bit ranges; `d` holds it approximately
  };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::size_t begin = 0; // offset of the first byte
  std::size_t end = 0;   // offset past the last byte
};

// Name of an integer type in messages ("u8", "i64", ...).
template <class Int> constexpr std::string_view integer_type_name() {
  constexpr bool s = std::is_signed_v<Int>;
  switch (sizeof(Int)) {
  case 1:
    return s ? "i8" : "u8";
  case 2:
    return s ? "i16" : "u16";
  case 4:
    return s ? "i32" : "u32";
  default:
    return s ? "i64" : "u64";
  }
}

// Reads one document. Every read_* returns false on failure; the first failure is kept and all
// later calls fail too, so callers just pass `false` up.
class Reader {
public:
  explicit Reader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  bool ok() const noexcept { return !failed_; }
  const Error &error() const noexcept { return error_; }
  std::string_view text() const noexcept {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }

  // Records a failure about the byte at offset `at`, or about the end of input when `at` is
  // size() (the first failure wins). Always returns false.
  bool fail(std::string_view message, std::size_t at);
  // Records a failure noticed in front of the unconsumed byte at `offset`: it is placed on the
  // byte before (column 0 when that byte ends a line).
  bool fail_before(std::string_view message, std::size_t offset);
  // Records a failure that the enclosing record or list places when it closes: after the white
  // space that follows the value, and on its closing bracket when that comes next.
  bool fail_unplaced(std::string_view message);
  // Called by a record or list whose reading failed: places a failure from fail_unplaced.
  // `close` is its closing bracket; none at the root.
  void place_failure(int close = -1);
  // Offset of the next unread byte, and of the last consumed byte.
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t last_offset() const noexcept { return p_ == begin_ ? 0 : offset() - 1; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte, or -1.
  int peek() noexcept {
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++p_;
    }
    return -1;
  }

  // After the root value: only white space may follow.
  bool finish();

  // Scalars. Each fails with an invalid-type message for a value of another kind.
  bool read_string(std::string &out);
  // As read_string; the view lives in the input or in the reader's scratch until the next read.
  bool read_string_view(std::string_view &out);
  bool read_bool(bool &out);
  // Consumes "null" (the next byte must be 'n').
  bool read_null();
  template <class Int> bool read_integer(Int &out);
  bool read_double(double &out);
  // Scans a number (the next byte must be '-' or a digit).
  bool read_number(Number &out);

  // Any value into the generic value.
  bool read_value(Value &out);
  // Any value, skipped: its syntax is checked, but not what no reader takes from it (the range of
  // numbers, the pairing of surrogate escapes).
  bool skip_value();

  // Objects: after peek() == '{', begin_object(), then `while (next_key(k)) { expect_colon(); ...
  // }` and check ok(). next_key returns false at the closing brace (consumed) or on failure. The
  // key view lives until the next read.
  bool begin_object();
  bool next_key(std::string_view &key);
  bool expect_colon();

  // Arrays: after peek() == '[', begin_array(), then `while (next_element()) { ... }`.
  bool begin_array();
  bool next_element();
  // Closes an array-form record after its last field: surplus elements are trailing characters.
  bool end_record_array();
  // Closes the one-key object form of an enumeration value.
  bool end_variant_object();

  // Fails with "invalid type: <found>, expected <expected>" for the value at the current position
  // (consuming a scalar first, so the error points at its last byte), or with the syntax error met.
  bool fail_invalid_type(std::string_view expected);
  // Fails with "invalid value: <found>, expected <expected>" for a scanned number.
  bool fail_invalid_number_value(const Number &n, std::string_view expected);
  // Fails with "invalid type" for a scanned number.
  bool fail_invalid_number_type(const Number &n, std::string_view expected);
  // Fails with "expected value" at the next byte, or "EOF while parsing a value" at the end.
  bool fail_expected_value();

private:
  bool enter();
  bool fail_control_character(std::size_t at);
  bool scan_string(std::string_view &out, std::string &buf);
  bool scan_escaped(std::string_view &out, std::string &buf);
  bool scan_ident(std::string_view rest);

  const char *begin_;
  const char *p_;
  const char *end_;
  std::size_t depth_ = 0;
  std::array<bool, max_depth + 1> first_{};
  bool failed_ = false;
  bool unplaced_ = false;
  bool skipping_ = false;
  Error error_;
  std::string scratch_;
};

template <class Int> bool Reader::read_integer(Int &out) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  constexpr std::string_view name = integer_type_name<Int>();
  int c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail_invalid_type(name);
  Number n;
  if (!read_number(n)) return false;
  switch (n.kind) {
  case Number::Kind::unsigned_integer:
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return fail_invalid_number_value(n, name);
    out = static_cast<Int>(n.u);
    return true;
  case Number::Kind::negative_integer:
    if constexpr (std::is_unsigned_v<Int>) {
      return fail_invalid_number_value(n, name);
    } else {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
        return fail_invalid_number_value(n, name);
      out = static_cast<Int>(n.i);
      return true;
    }
  case Number::Kind::big_integer:
    return fail_invalid_number_value(n, name);
  case Number::Kind::floating:
    break;
  }
  return fail_invalid_number_type(n, name);
}

} // namespace corvane::json

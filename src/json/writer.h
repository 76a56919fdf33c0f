// The two writers: pretty (two spaces, `"key": value`, "[]" and "{}" inline, no final line break)
// and compact (no white space at all). Both escape strings the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace corvane::json {

class Writer {
public:
  enum class Style { pretty, compact };
  explicit Writer(Style style = Style::pretty) : style_(style) {}

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  // Shortest digits that read back as the same double ("1.5", "100.0", "1e20"); null when not
  // finite.
  void number(double v);
  void string(std::string_view s);
  // A generic value; object keys in ascending byte order.
  void value(const Value &v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string &text() const { return out_; }
  std::string take() { return std::move(out_); }

private:
  void before_value();
  void newline_indent();

  Style style_;
  std::string out_;
  // One entry per open array or object: whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string: quote and backslash escaped, \b \f \n \r \t, other control
// characters as \u00xx; everything else (slash and non-ASCII included) as it is.
void append_escaped_string(std::string &out, std::string_view s);

} // namespace corvane::json

// The pretty and compact writers.
#include "json/writer.h"

#include <cmath>

#include "json/value_text.h"

namespace corvane::json {

// Plain bytes are copied in runs, not one by one: `plain` marks where the run not yet copied
// begins. For `a"b` the quote at index 1 flushes `a`, writes the escape and sets `plain` to 2, and
// the append after the loop adds `b`.
void append_escaped_string(std::string &out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the unsigned cast, bytes of 0x80 and above could compare as negative, and UTF-8 text
    // would be escaped as control characters.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

// The depth is the number of open containers, so a closing bracket lines up with its opener only
// if its entry is popped before this call.
void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * has_member_.size(), ' ');
}

// Separators before a value: none after a key; inside an array, the comma and the new line.
void Writer::before_value() {
  // key() has already written the comma and the line break for this member, so its value only uses
  // up the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  if (has_member_.back()) out_.push_back(',');
  has_member_.back() = true;
  if (style_ == Style::pretty) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::number(double v) {
  // JSON has no NaN or infinity. The test stands before before_value() because null() makes that
  // call itself; a second one would add another comma in an array.
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += format_double(v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value(), which has to mark the parent's entry and not this new one.
  has_member_.push_back(false);
}

void Writer::key(std::string_view k) {
  // Needs an open object, since back() on an empty vector is undefined.
  if (has_member_.back()) out_.push_back(',');
  has_member_.back() = true;
  if (style_ == Style::pretty) newline_indent();
  append_escaped_string(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // Read before the pop, which discards it; an empty object stays `{}` on one line.
  bool any = has_member_.back();
  has_member_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_member_.push_back(false);
}

void Writer::end_array() {
  bool any = has_member_.back();
  has_member_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  out_.push_back(']');
}

// Goes through the public methods, so nested values get their separators and indentation from the
// same state. The recursion is as deep as the value is nested.
void Writer::value(const Value &v) {
  switch (v.type()) {
  case Value::value_t::null:
  case Value::value_t::discarded:
    return null();
  case Value::value_t::boolean:
    return boolean(v.get<bool>());
  case Value::value_t::number_unsigned:
    return unsigned_integer(v.get<std::uint64_t>());
  case Value::value_t::number_integer:
    return signed_integer(v.get<std::int64_t>());
  case Value::value_t::number_float:
    return number(v.get<double>());
  case Value::value_t::string:
    return string(v.get_ref<const std::string &>());
  case Value::value_t::binary:
    return null();
  case Value::value_t::array:
    begin_array();
    for (const auto &e : v.get_ref<const Value::array_t &>())
      value(e);
    return end_array();
  case Value::value_t::object:
    begin_object();
    for (const auto &[k, e] : v.get_ref<const Value::object_t &>()) {
      key(k);
      value(e);
    }
    return end_object();
  }
}

} // namespace corvane::json

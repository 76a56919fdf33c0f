// The strict JSON engine: whole-document reading into records or generic values, and the writers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/messages.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace corvane::json {

// Reads one whole document into T; only white space may follow the value. Nothing partial is
// returned on failure.
template <class T> std::expected<T, Error> from_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (!read(r, out)) {
    r.place_failure();
    return std::unexpected(r.error());
  }
  if (!r.finish()) return std::unexpected(r.error());
  return out;
}

// Strict syntax into the generic value; a repeated key keeps its last value.
std::expected<Value, Error> parse_value(std::string_view text);

// The pretty form: two spaces per level, every field in declaration order, no final line break.
template <class T> std::string to_pretty_json(const T &record) {
  Writer w(Writer::Style::pretty);
  write(w, record);
  return w.take();
}

// The compact form, keys in ascending byte order, UTF-8 as it is.
std::string to_compact_json(const Value &v);

} // namespace corvane::json

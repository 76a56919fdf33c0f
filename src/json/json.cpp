// Whole-document entry points of the engine that need no template.
#include "json/json.h"

namespace corvane::json {

std::expected<Value, Error> parse_value(std::string_view text) { return from_json<Value>(text); }

std::string to_compact_json(const Value &v) {
  Writer w(Writer::Style::compact);
  w.value(v);
  return w.take();
}

} // namespace corvane::json

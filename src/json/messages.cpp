// The reader's formatted message texts.
#include "json/messages.h"

#include "json/error.h"

namespace corvane::json {

std::string Error::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace messages {

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t n, std::string_view record_name, std::size_t field_count) {
  // Both counts are spelled in decimal, and the noun follows field_count, not n: 1 gives "1
  // element", while 0 and 2 give "0 elements" and "2 elements".
  return "invalid length " + std::to_string(n) + ", expected struct " + std::string(record_name) +
         " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, const std::string_view *names,
                            std::size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  // With a count of zero the function returns before names is read, so names may then be null.
  if (count == 0) return out + "there are no variants";
  out += count == 1 ? "expected " : "expected one of ";
  for (std::size_t i = 0; i < count; ++i) {
    // The separator goes in front of each name but the first, so two names read "expected one of
    // `a`, `b`".
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string untagged_mismatch(std::string_view enum_name) {
  return "data did not match any variant of untagged enum " + std::string(enum_name);
}

} // namespace messages
} // namespace corvane::json

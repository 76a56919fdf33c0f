// The one error of the JSON reader: a fixed message and the position where it was found.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::json {

struct Error {
  std::string message;
  std::size_t line = 0;   // 1 + line feeds before the point
  std::size_t column = 0; // bytes from the start of that line, the point included

  // "<message> at line L column C"
  std::string to_string() const;
};

} // namespace corvane::json

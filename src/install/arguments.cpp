// Placeholder substitution of launch arguments.
#include "install/arguments.h"

#include <string_view>

namespace corvane::install {

// Builds each argument in one left-to-right scan of the input, appending to a separate result, and
// returns one output per input in the same order, empty ones included.
std::vector<std::string> substitute_argument_placeholders(const std::vector<std::string> &arguments,
                                                          const LaunchVariables &variables) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const std::string &argument : arguments) {
    std::string_view text = argument;
    std::string result;
    std::size_t copied = 0; // everything before this is in `result`
    for (;;) {
      std::size_t start = text.find("${", copied);
      if (start == std::string_view::npos) break;
      std::size_t end = text.find('}', start + 2);
      if (end == std::string_view::npos) break; // no later "${" can close either
      result.append(text.substr(copied, start - copied));
      // In "a${x}b" start is 1 and end is 4, so the key is the one character at 3; "${}" looks up
      // an empty key.
      auto key = text.substr(start + 2, end - start - 2);
      if (auto it = variables.find(key); it != variables.end())
        result.append(it->second);
      else
        result.append(text.substr(start, end + 1 - start));
      copied = end + 1;
    }
    // With no closed placeholder, copied is still 0 and this appends the whole argument.
    result.append(text.substr(copied));
    out.push_back(std::move(result));
  }
  return out;
}

} // namespace corvane::install

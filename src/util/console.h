// The one line writer for standard output and standard error: whole lines, flushed each.
#pragma once

#include <string_view>

namespace corvane::util {

void print_out(std::string_view line);
void print_err(std::string_view line);
// Text passed through as it is (no line end added), under the same lock and flushed: for echoing
// another program's output.
void write_out(std::string_view text);

} // namespace corvane::util

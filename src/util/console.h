// The one line writer for standard output and standard error: whole lines, flushed each.
#pragma once

#include <string_view>

namespace corvane::util {

void print_out(std::string_view line);
void print_err(std::string_view line);
// Text passed through as it is (no line end added), under the same lock and flushed: for echoing
// another program's output.
void write_out(std::string_view text);

// Whether a line meant for standard output could not be written whole (a full disk, a closed
// stream): the answer did not reach its reader, so the run has failed.
bool standard_output_failed();

} // namespace corvane::util

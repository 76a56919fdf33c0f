// The one line writer for standard output and standard error: whole lines, flushed each.
#pragma once

#include <string_view>

namespace corvane::util {

void print_out(std::string_view line);
void print_err(std::string_view line);
// Text passed through as it is (no line end added), under the same lock and flushed: for echoing
// another program's output.
void write_out(std::string_view text);

// With --json, standard output carries the command's answer alone: the lines of print_out and
// write_out then go to standard error, and print_answer is the only writer of standard output.
void set_stdout_for_answer_only(bool on);
// The command's answer line (text or JSON): always standard output.
void print_answer(std::string_view line);

// A status line on standard error that is redrawn in place (a terminal's progress line): every
// other line written meanwhile clears it first and redraws it after, so the two never mix.
// `text` must fit the terminal's width; it is written as it stands.
void show_status_line(std::string_view text);
// Writes `final_text` in the status line's place as an ordinary line and ends the status line.
void end_status_line(std::string_view final_text);

// Whether a line meant for standard output could not be written whole (a full disk, a closed
// stream): the answer did not reach its reader, so the run has failed.
bool standard_output_failed();

} // namespace corvane::util

// The text of a system error as the launcher prints it.
#pragma once

#include <string>
#include <system_error>

namespace corvane::platform {

// std::error_code::message, except where the system's C library has no text for a POSIX error
// value (Windows names only the oldest ones, "Unknown error" for the rest): there the wording of
// the POSIX systems.
std::string error_text(const std::error_code &ec);

} // namespace corvane::platform

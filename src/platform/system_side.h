// What the portable units of the platform layer (platform.cpp, process.cpp, target.cpp) ask of
// each system's side: posix.cpp, process_posix.cpp, target_posix.cpp here, their *win32.cpp
// kin on Windows.
#pragma once

#include <filesystem>

namespace corvane::platform::system_side {

// True when a listed entry is itself a link (or a junction), whatever it points at.
bool is_link_entry(const std::filesystem::directory_entry &entry);

} // namespace corvane::platform::system_side

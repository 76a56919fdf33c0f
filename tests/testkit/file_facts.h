// Facts of files that tests set or compare, beyond what std::filesystem reaches: the system's
// identity of an entry and its change time, and modification times to the nanosecond
// (file_facts_posix.cpp, file_facts_win32.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::testkit {

// The entry at `path` itself (a link is not followed) as one text of its identity (inode, or the
// volume's file index), size and modification and change times: writing it, making it anew or
// touching it changes the text. nullopt when it cannot be asked.
std::optional<std::string> entry_state(const std::filesystem::path &path);

// The modification time of the file at `path` (a link followed), to the precision the system
// keeps (std::filesystem's last_write_time keeps only seconds on mingw). nullopt when it cannot.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>>
modified_time(const std::filesystem::path &path);

// Sets the modification (and access) time of `path`, to the precision the system keeps
// (nanoseconds here, 100 ns on Windows). False when it cannot.
bool set_modified_time(const std::filesystem::path &path,
                       std::chrono::sys_time<std::chrono::nanoseconds> when);

} // namespace corvane::testkit

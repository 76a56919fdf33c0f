// The Windows testkit's road to its Linux fixtures: under wine a Windows program can start a Linux
// one but gets neither its pipes nor its exit code, so the mirror, nginx, the test authority and
// the CONNECT proxy are made by the test bridge (tools/test-bridge), a Linux program on 127.0.0.1
// whose address CORVANE_TEST_BRIDGE holds (scripts/windows-tests.sh starts it). Windows only.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testkit::bridge {

// Lines of key=value, in order; a key may repeat.
using Fields = std::vector<std::pair<std::string, std::string>>;

// One request to the bridge; throws with the bridge's reason when it fails.
Fields call(const std::string &method, const std::string &path, const Fields &request = {});
// The value of `key` (throws when the answer has none), and every value of a key that repeats.
std::string value(const Fields &answer, const std::string &key);
std::vector<std::string> values(const Fields &answer, const std::string &key);

// The Linux path of a Windows path under wine, and back (wine's own mapping of its drives).
std::string linux_path(const std::filesystem::path &path);
std::filesystem::path windows_path(const std::string &linux);

} // namespace corvane::testkit::bridge

// Environment changes of the tests on POSIX.
#include "testkit/scoped_env.h"

#include <cstdlib>
#include <ctime>

namespace corvane::testkit {

// The text is copied at once, so a later set_env cannot change it; a variable set to empty text
// gives an empty string, not nullopt.
std::optional<std::string> get_env(const std::string &name) {
  const char *v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void set_env(const std::string &name, const std::optional<std::string> &value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

void LocalZone::set_zone(const std::optional<std::string> &tz) {
  // TZ has to be in place first, because tzset rereads it.
  set_env("TZ", tz);
  ::tzset();
}

} // namespace corvane::testkit

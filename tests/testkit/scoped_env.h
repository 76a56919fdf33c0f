// Environment variables set (or removed) for the length of a scope, then put back as they were.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace corvane::testkit {

class ScopedEnv {
public:
  // nullopt removes the variable.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>> &values) {
    for (const auto &[name, value] : values) {
      const char *old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto &[name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace corvane::testkit

// Environment variables set (or removed) for the length of a scope, then put back as they were.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace corvane::testkit {

class ScopedEnv {
public:
  // Sets (or, with nullopt, removes) one variable.
  ScopedEnv(const std::string &name, const std::optional<std::string> &value)
      : ScopedEnv(std::map<std::string, std::optional<std::string>>{{name, value}}) {}
  // The same for several.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>> &values) {
    for (const auto &[name, value] : values) {
      const char *old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto &[name, value] : saved_)
      set(name, value);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  static void set(const std::string &name, const std::optional<std::string> &value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace corvane::testkit

// Environment variables set (or removed) for the length of a scope, then put back as they were.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace corvane::testkit {

// One environment variable of the test process (env_posix.cpp, env_win32.cpp).
std::optional<std::string> get_env(const std::string &name);
// Sets it, or removes it with nullopt.
void set_env(const std::string &name, const std::optional<std::string> &value);

class ScopedEnv {
public:
  // Sets (or, with nullopt, removes) one variable.
  ScopedEnv(const std::string &name, const std::optional<std::string> &value)
      : ScopedEnv(std::map<std::string, std::optional<std::string>>{{name, value}}) {}
  // The same for several. The removals come first: on Windows names differing in case only
  // (https_proxy, HTTPS_PROXY) are one variable, and the one given a value keeps it.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>> &values) {
    for (const auto &[name, value] : values)
      saved_[name] = get_env(name);
    for (bool removals : {true, false})
      for (const auto &[name, value] : values)
        if (value.has_value() != removals) set_env(name, value);
  }
  ~ScopedEnv() {
    for (const auto &[name, value] : saved_)
      set_env(name, value);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The variables of a client whose requests all go through the HTTPS proxy at `proxy` and trust
// only the CA in `ca_file`: every other proxy and CA setting libcurl reads is removed.
inline std::map<std::string, std::optional<std::string>>
through_https_proxy(const std::string &proxy, const std::string &ca_file) {
  return {{"https_proxy", proxy},           {"HTTPS_PROXY", std::nullopt},
          {"http_proxy", std::nullopt},     {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt},      {"no_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt},       {"SSL_CERT_DIR", std::nullopt},
          {"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", ca_file}};
}

// The C library's local time zone set from a TZ text ("CST-8") for a scope, then put back.
class LocalZone {
public:
  explicit LocalZone(const char *tz) : saved_(get_env("TZ")) { set_zone(tz); }
  ~LocalZone() { set_zone(saved_); }
  LocalZone(const LocalZone &) = delete;
  LocalZone &operator=(const LocalZone &) = delete;

private:
  // Sets TZ (or removes it) and makes the C library read it again (env_posix.cpp, env_win32.cpp).
  static void set_zone(const std::optional<std::string> &tz);
  std::optional<std::string> saved_;
};

} // namespace corvane::testkit

// A certificate authority of a test's own and a server certificate it signed, made with the
// openssl program in a temporary folder: for TLS servers that the client trusts only when told to.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace corvane::testkit {

class TestCa {
public:
  // The server certificate names localhost, 127.0.0.1 and every name of `extra_dns_names`.
  explicit TestCa(const std::vector<std::string> &extra_dns_names = {});
  ~TestCa();

  const std::filesystem::path &ca_file() const { return ca_file_; }     // PEM, the CA alone
  const std::filesystem::path &cert_file() const { return cert_file_; } // PEM, the server's
  const std::filesystem::path &key_file() const { return key_file_; }   // PEM, its key
  // A folder in OpenSSL's hashed layout ("<subject hash>.0") that holds the CA.
  const std::filesystem::path &hashed_dir() const { return hashed_dir_; }

private:
  friend class NginxServer; // which names the CA to the test bridge on Windows
  TempDir dir_;
  std::filesystem::path ca_file_, cert_file_, key_file_, hashed_dir_;
  int bridge_id_ = -1; // on Windows, the test bridge's number for the CA it made on Linux
};

// Runs a program found on PATH (or in /usr/sbin) with arguments (Linux only); throws with its
// output when it cannot start or fails. Returns what it printed on standard output.
std::string run_tool(const std::string &program, const std::vector<std::string> &args);

// The absolute path of a program on PATH or in /usr/sbin (nginx is there); throws when missing.
// Linux only.
std::filesystem::path find_tool(const std::string &program);

} // namespace corvane::testkit

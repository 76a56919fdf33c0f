// nginx serving a folder on 127.0.0.1 for tests: over TLS (with HTTP/2) or plain HTTP, on a port
// the system picked, with an access log that records the connection of every request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "testkit/temp_dir.h"

namespace corvane::testkit {

class TestCa;

// One line of the access log.
struct NginxLogLine {
  std::string connection; // nginx's serial number of the connection that carried the request
  std::string protocol;   // "HTTP/2.0", "HTTP/1.1"
  int status = 0;
  std::string uri;
};

class NginxServer {
public:
  // Serves `root`. With `ca`, over TLS with its server certificate (and HTTP/2 when `http2`);
  // without, plain HTTP/1.1. Returns once nginx is ready; throws when it cannot start.
  explicit NginxServer(const std::filesystem::path &root, const TestCa *ca = nullptr,
                       bool http2 = true);
  ~NginxServer(); // stops nginx
  NginxServer(const NginxServer &) = delete;
  NginxServer &operator=(const NginxServer &) = delete;

  std::uint16_t port() const { return port_; }
  // The host of its addresses: 127.0.0.1; on Windows localhost, since curl's Schannel there
  // matches no IP address in a certificate (both are in the test CA's server certificate).
  std::string host() const;
  std::string base_url() const; // "https://HOST:PORT" (http without TLS)
  std::string url(std::string_view path) const;

  // Stops nginx and waits for it to end, so that every finished request is in the log; then
  // returns the log. Call it once.
  std::vector<NginxLogLine> stop_and_read_log();

private:
  void stop();
  // The access log's lines in the format the server writes (nginx_server.cpp).
  static std::vector<NginxLogLine> parse_log(std::string_view text);
  TempDir dir_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int bridge_id_ = -1; // on Windows, the test bridge's number for the nginx it runs on Linux
};

} // namespace corvane::testkit

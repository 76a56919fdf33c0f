// What nginx's two sides share: its addresses and the reading of its access log.
#include "testkit/nginx_server.h"

#include <sstream>

namespace corvane::testkit {

std::string NginxServer::base_url() const {
  return (tls_ ? "https://" : "http://") + host() + ":" + std::to_string(port_);
}

std::string NginxServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<NginxLogLine> NginxServer::parse_log(std::string_view text) {
  std::vector<NginxLogLine> lines;
  std::istringstream in{std::string(text)};
  for (std::string row; std::getline(in, row);) {
    std::istringstream fields(row);
    NginxLogLine line;
    if (fields >> line.connection >> line.protocol >> line.status >> line.uri)
      lines.push_back(std::move(line));
  }
  return lines;
}

} // namespace corvane::testkit

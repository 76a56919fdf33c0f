// nginx on Windows: run on Linux by the test bridge, serving the Linux path of the test's folder.
#include "testkit/nginx_server.h"

#include "testkit/linux_bridge.h"
#include "testkit/test_ca.h"

namespace corvane::testkit {

NginxServer::NginxServer(const std::filesystem::path &root, const TestCa *ca, bool http2)
    : tls_(ca != nullptr) {
  bridge::Fields request{{"root", bridge::linux_path(root)}, {"http2", http2 ? "1" : "0"}};
  if (ca) request.emplace_back("ca", std::to_string(ca->bridge_id_));
  auto answer = bridge::call("POST", "/nginx", request);
  bridge_id_ = std::stoi(bridge::value(answer, "id"));
  port_ = static_cast<std::uint16_t>(std::stoi(bridge::value(answer, "port")));
}

NginxServer::~NginxServer() {
  try {
    stop();
  } catch (const std::exception &) {
    // The bridge stops what is left when it ends.
  }
}

void NginxServer::stop() {
  if (bridge_id_ < 0) return;
  bridge::call("DELETE", "/nginx/" + std::to_string(bridge_id_));
  bridge_id_ = -1;
}

std::string NginxServer::host() const { return "localhost"; }

std::vector<NginxLogLine> NginxServer::stop_and_read_log() {
  auto answer = bridge::call("POST", "/nginx/" + std::to_string(bridge_id_) + "/stop");
  stop();
  std::string text;
  for (const auto &line : bridge::values(answer, "line"))
    text += line + "\n";
  return parse_log(text);
}

} // namespace corvane::testkit

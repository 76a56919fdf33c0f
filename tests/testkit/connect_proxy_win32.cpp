// The test proxy on Windows: run on Linux by the test bridge, which keeps its request log.
#include "testkit/connect_proxy.h"

#include "testkit/linux_bridge.h"

namespace corvane::testkit {

namespace {

std::pair<int, std::uint16_t> make_proxy(const bridge::Fields &request) {
  auto answer = bridge::call("POST", "/proxy", request);
  return {std::stoi(bridge::value(answer, "id")),
          static_cast<std::uint16_t>(std::stoi(bridge::value(answer, "port")))};
}

} // namespace

ConnectProxy::ConnectProxy(std::map<std::string, std::string> hosts) : hosts_(std::move(hosts)) {
  bridge::Fields request;
  for (const auto &[name, address] : hosts_)
    request.emplace_back("host", name + "=" + address);
  std::tie(bridge_id_, port_) = make_proxy(request);
}

ConnectProxy::ConnectProxy(RefuseAll) {
  refuse_all_ = true;
  std::tie(bridge_id_, port_) = make_proxy({{"refuse_all", "1"}});
}

ConnectProxy::~ConnectProxy() {
  try {
    bridge::call("DELETE", "/proxy/" + std::to_string(bridge_id_));
  } catch (const std::exception &) {
    // The bridge ends what is left when it ends.
  }
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
  return bridge::values(bridge::call("GET", "/proxy/" + std::to_string(bridge_id_) + "/requests"),
                        "request");
}

} // namespace corvane::testkit

// The test CA on Windows: made by openssl on Linux through the test bridge, in a folder there that
// wine's drive Z: shows; the bridge removes it when the CA goes.
#include "testkit/test_ca.h"

#include "testkit/linux_bridge.h"

namespace corvane::testkit {

TestCa::TestCa(const std::vector<std::string> &extra_dns_names) {
  bridge::Fields request;
  for (const auto &name : extra_dns_names)
    request.emplace_back("name", name);
  auto answer = bridge::call("POST", "/ca", request);
  bridge_id_ = std::stoi(bridge::value(answer, "id"));
  ca_file_ = bridge::windows_path(bridge::value(answer, "ca_file"));
  cert_file_ = bridge::windows_path(bridge::value(answer, "cert_file"));
  key_file_ = bridge::windows_path(bridge::value(answer, "key_file"));
  hashed_dir_ = bridge::windows_path(bridge::value(answer, "hashed_dir"));
}

TestCa::~TestCa() {
  try {
    bridge::call("DELETE", "/ca/" + std::to_string(bridge_id_));
  } catch (const std::exception &) {
    // The bridge removes what is left when it ends.
  }
}

} // namespace corvane::testkit

// The mirror on Windows: run on Linux by the test bridge, its world in the Linux path of the
// test's folder. An argument that is an absolute Windows path reaches it as that file's Linux path.
#include "testkit/mirror.h"

#include <cctype>
#include <stdexcept>

#include "testkit/linux_bridge.h"
#include "testkit/scoped_env.h"
#include "util/paths.h"

namespace corvane::testkit {

namespace {

bool absolute_windows_path(const std::string &arg) {
  return arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
         (arg[2] == '\\' || arg[2] == '/');
}

} // namespace

std::filesystem::path mirror_binary() {
  throw std::runtime_error("the mirror runs on Linux: the Windows tests reach it through the "
                           "test bridge");
}

Mirror::Mirror(const std::filesystem::path &dir, MirrorOptions options) : www_(dir / "www") {
  bridge::Fields request{{"dir", bridge::linux_path(dir)},
                         {"assets", std::to_string(options.assets)},
                         {"libraries", std::to_string(options.libraries)}};
  for (const auto &arg : options.extra_args)
    request.emplace_back(
        "arg", absolute_windows_path(arg) ? bridge::linux_path(util::path_from_utf8(arg)) : arg);
  if (options.request_log)
    request.emplace_back("request_log", bridge::linux_path(*options.request_log));
  auto answer = bridge::call("POST", "/mirror", request);
  bridge_id_ = std::stoi(bridge::value(answer, "id"));
  base_ = bridge::value(answer, "base");
  for (const auto &line : bridge::values(answer, "env")) {
    auto eq = line.find('=');
    env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

Mirror::~Mirror() {
  try {
    bridge::call("DELETE", "/mirror/" + std::to_string(bridge_id_));
  } catch (const std::exception &) {
    // The bridge stops what is left when it ends.
  }
}

void Mirror::export_env() const {
  for (const auto &[name, value] : env_)
    set_env(name, value);
}

} // namespace corvane::testkit

// The mirror on Windows: run on Linux by the test bridge, its world in the Linux path of the
// test's folder. An argument that is an absolute Windows path reaches it as that file's Linux path.
// It serves the Windows build's demo game, fake installer and fake java.exe unless told otherwise.
#include "platform/path_text.h"
#include "testkit/mirror.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "testkit/linux_bridge.h"
#include "testkit/scoped_env.h"
#include "util/paths.h"

namespace corvane::testkit {

namespace {

// The programs of the Windows build, which its tests compare with and run: the Linux mirror would
// serve those of the Linux build. An option the test gives itself stands.
void add_own_file(bridge::Fields &request, const std::vector<std::string> &given,
                  const std::string &option, const std::string &file) {
  if (file.empty() || std::ranges::find(given, option) != given.end()) return;
  request.emplace_back("arg", option);
  request.emplace_back("arg", bridge::linux_path(platform::path_from_utf8(file)));
}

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
    request.emplace_back("arg", absolute_windows_path(arg)
                                    ? bridge::linux_path(platform::path_from_utf8(arg))
                                    : arg);
#ifdef CORVANE_DEMO_GAME_JAR
  add_own_file(request, options.extra_args, "--client-jar", CORVANE_DEMO_GAME_JAR);
#endif
#ifdef CORVANE_FAKE_INSTALLER_JAR
  add_own_file(request, options.extra_args, "--installer-jar", CORVANE_FAKE_INSTALLER_JAR);
#endif
#ifdef CORVANE_FAKE_JAVA
  add_own_file(request, options.extra_args, "--windows-java", CORVANE_FAKE_JAVA);
#endif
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

// The extra certificate authorities of the environment, read and checked once per client.
#include "net/ca_trust.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "net/curl_api.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "util/files.h"
#include "util/paths.h"

namespace corvane::net {

namespace {

const CurlApi &lib() { return loaded_curl_api(); }

namespace fs = std::filesystem;

// A named CA file larger than this is not a certificate bundle (the system's is a few hundred KiB).
constexpr std::size_t kBundleLimit = std::size_t{16} << 20;

std::optional<std::string> non_empty_env(const char *name) {
  auto value = platform::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool holds_pem_certificate(std::string_view text) {
  return text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos ||
         text.find("-----BEGIN TRUSTED CERTIFICATE-----") != std::string_view::npos;
}

// Whether the TLS library takes certificate folders: OpenSSL does. Schannel, the TLS of the
// Windows build, refuses them; it has the system store, and libcurl gives it none of the default
// file and folder it was built with (which it still reports).
bool tls_takes_ca_folders() {
  CURL *probe = lib().easy_init();
  if (!probe) return true;
  const bool taken = lib().easy_setopt(probe, CURLOPT_CAPATH, "") != CURLE_NOT_BUILT_IN;
  lib().easy_cleanup(probe);
  return taken;
}

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

} // namespace

std::expected<CaTrust, std::string> ca_trust_from_environment() {
  if (auto api = curl_api(); !api) return std::unexpected(api.error());
  const curl_version_info_data *info = lib().version_info(CURLVERSION_NOW);
  const bool folders = tls_takes_ca_folders();
  const std::string system_file = folders && info && info->cainfo ? info->cainfo : "";
  const std::string system_dir = folders && info && info->capath ? info->capath : "";

  std::vector<std::string> files;
  std::vector<std::string> texts;
  for (const char *variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    auto path = non_empty_env(variable);
    if (!path) continue;
    bool duplicate = false;
    for (const auto &f : files)
      duplicate = duplicate || f == *path || same_file(f, *path);
    if (duplicate) continue;
    auto text = util::read_file(*path, kBundleLimit);
    if (!text)
      return std::unexpected(std::string(variable) +
                             " names a certificate file that cannot be read (" + *path +
                             "): " + util::io_error_text(text.error()));
    if (!holds_pem_certificate(*text))
      return std::unexpected(std::string(variable) +
                             " names a file that holds no PEM certificate (" + *path + ")");
    files.push_back(*path);
    texts.push_back(std::move(*text));
  }

  std::string dirs;
  // Without folders it is not read at all: shells of POSIX tools on Windows set it to paths of
  // their own, and a native program could not open those anyway.
  if (auto named = folders ? non_empty_env("SSL_CERT_DIR") : std::nullopt) {
    std::string_view rest(*named);
    while (true) {
      auto colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::directory_iterator listing(platform::path_from_utf8(dir), ec);
        if (ec)
          return std::unexpected("SSL_CERT_DIR names a certificate folder that cannot be opened (" +
                                 dir + "): " + util::io_error_text(ec));
        if (!dirs.empty()) dirs += ':';
        dirs += dir;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  CaTrust trust;
  auto append_pem = [&](const std::string &text) {
    std::string &pem = *trust.bundle_pem;
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    pem += text;
  };
  if (!files.empty()) {
    // A named file replaces libcurl's default file: the system's authorities stay by its folder,
    // or, on a system without one, by its bundle copied in front of the named files.
    if (!system_dir.empty() && files.size() == 1) {
      trust.ca_file = files.front();
    } else {
      trust.bundle_pem.emplace();
      if (system_dir.empty() && !system_file.empty())
        if (auto system = util::read_file(system_file, kBundleLimit)) append_pem(*system);
      for (const auto &text : texts)
        append_pem(text);
    }
  }
  if (!files.empty() || !dirs.empty()) {
    if (!system_dir.empty()) dirs += (dirs.empty() ? "" : ":") + system_dir;
    if (!dirs.empty()) trust.ca_path = std::move(dirs);
  }
  return trust;
}

} // namespace corvane::net

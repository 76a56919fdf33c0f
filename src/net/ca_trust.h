// Extra certificate authorities named by the environment (a company proxy's CA, a test server's
// own CA): SSL_CERT_FILE, CURL_CA_BUNDLE and SSL_CERT_DIR, always added to the system's.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace corvane::net {

// What the environment asks the client to trust beyond its defaults.
struct CaTrust {
  // PEM text of the system bundle followed by every named file; nullopt when no file is named
  // (the client then keeps its default bundle untouched).
  std::optional<std::string> bundle_pem;
  // The named folders (OpenSSL's hashed layout) followed by the system folder, ':'-separated;
  // nullopt when no folder is named.
  std::optional<std::string> ca_path;
};

// Reads SSL_CERT_FILE, CURL_CA_BUNDLE (files of PEM certificates) and SSL_CERT_DIR (folders,
// several separated by ':'). Each one that is set and not empty adds its authorities; none
// replaces the system's or another's, so there is no order among them. A named file that cannot
// be read or holds no certificate, or a named folder that cannot be opened, is an error: the
// client then refuses every request rather than run with less trust than the user asked for.
std::expected<CaTrust, std::string> ca_trust_from_environment();

} // namespace corvane::net

// Extra certificate authorities named by the environment (a company proxy's CA, a test server's
// own CA): SSL_CERT_FILE, CURL_CA_BUNDLE and SSL_CERT_DIR, always added to the system's.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace corvane::net {

// What the environment asks the client to trust beyond its defaults. libcurl takes one CA file
// (or one in-memory bundle, which replaces the file) and any number of hashed folders; a named
// file therefore goes in as the file while the system's folder stays in `ca_path`.
struct CaTrust {
  // The one named file; nullopt when none is named, or when `bundle_pem` is used instead.
  std::optional<std::string> ca_file;
  // PEM text of several named files, or of the system bundle and the named file when the system
  // has no CA folder. Used only then: libcurl copies it for every request.
  std::optional<std::string> bundle_pem;
  // The named folders (OpenSSL's hashed layout) and, when a file or folder is named, the system
  // folder, ':'-separated; nullopt when nothing is named.
  std::optional<std::string> ca_path;
};

// Reads SSL_CERT_FILE, CURL_CA_BUNDLE (files of PEM certificates) and SSL_CERT_DIR (folders,
// several separated by ':'; not read where the TLS library takes no folders, as Schannel on
// Windows). Each one that is set and not empty adds its authorities; none replaces the system's
// or another's, so there is no order among them. A named file that cannot be read or holds no
// certificate, or a named folder that cannot be opened, is an error: the client then refuses
// every request rather than run with less trust than the user asked for.
std::expected<CaTrust, std::string> ca_trust_from_environment();

} // namespace corvane::net

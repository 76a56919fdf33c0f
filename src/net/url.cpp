// URL checks over libcurl's URL parser, so that what is checked is what libcurl will fetch, and
// the encoding of texts put into a URL's path.
#include "net/url.h"

#include <memory>

#include "net/curl_api.h"
#include "platform/platform.h"
#include "util/text.h"

namespace corvane::net {

namespace {

// Judges, upgrades, splits and resolves URLs through libcurl's URL handles, and percent-encodes
// path segments without them. Each function that makes a handle first tests curl_api(), and only
// then reaches the library through lib(). The handle belongs to that one call and is freed on
// every return, so calls share no parsed URL. Results leave through part(), which turns libcurl's
// strings into owned ones.
const CurlApi &lib() { return loaded_curl_api(); }

struct UrlDeleter {
  void operator()(CURLU *u) const { lib().url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part that is absent and one that cannot be read both come back empty, so callers cannot tell
// them apart. The text is libcurl's allocation and has to go back through libcurl's own free.
std::string part(CURLU *u, CURLUPart which) {
  char *text = nullptr;
  if (lib().url_get(u, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  lib().free(text);
  return out;
}

} // namespace

bool is_loopback_host(std::string_view host) {
  if (util::equals_ignore_ascii_case(host, "localhost")) return true;
  std::string bare(host);
  // The size test keeps front() and back() off an empty host and a lone bracket from matching
  // itself; "[::1]" becomes "::1".
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  return platform::is_loopback_address_literal(bare);
}

std::expected<void, std::string> check_url_allowed(std::string_view url) {
  if (auto api = curl_api(); !api) return std::unexpected(api.error());
  UrlHandle u(lib().url());
  if (!u) return std::unexpected("out of memory");
  std::string text(url);
  if (auto rc = lib().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(std::string(lib().url_strerror(rc)));
  std::string scheme = util::to_lower_ascii(part(u.get(), CURLUPART_SCHEME));
  if (scheme == "https") return {};
  if (scheme != "http") return std::unexpected("scheme \"" + scheme + "\" is not allowed");
  if (!is_loopback_host(part(u.get(), CURLUPART_HOST)))
    return std::unexpected("plain http is allowed only to loopback hosts");
  return {};
}

std::string upgrade_plain_http(std::string_view url) {
  std::string text(url);
  // Without libcurl the text stays as given, for check_url_allowed to refuse.
  if (!curl_api()) return text;
  UrlHandle u(lib().url());
  if (!u ||
      lib().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return text;
  if (util::to_lower_ascii(part(u.get(), CURLUPART_SCHEME)) != "http" ||
      is_loopback_host(part(u.get(), CURLUPART_HOST)))
    return text;
  if (part(u.get(), CURLUPART_PORT) == "80") lib().url_set(u.get(), CURLUPART_PORT, nullptr, 0);
  if (lib().url_set(u.get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK) return text;
  std::string upgraded = part(u.get(), CURLUPART_URL);
  return upgraded.empty() ? text : upgraded;
}

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  if (auto api = curl_api(); !api) return std::unexpected(api.error());
  UrlHandle u(lib().url());
  if (!u) return std::unexpected("out of memory");
  std::string text(url);
  if (auto rc = lib().url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(std::string(lib().url_strerror(rc)));
  UrlParts parts;
  parts.text = part(u.get(), CURLUPART_URL);
  parts.scheme = util::to_lower_ascii(part(u.get(), CURLUPART_SCHEME));
  // Read without the decoding flag, so percent escapes in the user and password stay as they stand
  // in the URL.
  parts.user = part(u.get(), CURLUPART_USER);
  parts.password = part(u.get(), CURLUPART_PASSWORD);
  parts.host = part(u.get(), CURLUPART_HOST);
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference) {
  if (auto api = curl_api(); !api) return std::unexpected(api.error());
  UrlHandle u(lib().url());
  if (!u) return std::unexpected("out of memory");
  std::string b(base), r(reference);
  if (auto rc = lib().url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(std::string(lib().url_strerror(rc)));
  if (auto rc = lib().url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(std::string(lib().url_strerror(rc)));
  return part(u.get(), CURLUPART_URL);
}

std::string percent_encode_path_segment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside digits. As
    // unsigned, 0xC3 gives "%C3".
    auto u = static_cast<unsigned char>(c);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '+';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 0xF]);
    }
  }
  return out;
}

} // namespace corvane::net

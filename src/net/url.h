// Which addresses the client may fetch: absolute http or https URLs, plain http only to loopback
// (nothing in between can then read or change what a plain request carries); the https form of a
// plain address of another host; and how a text is put into a URL's path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::net {

// Nothing when `url` may be requested; else why not.
std::expected<void, std::string> check_url_allowed(std::string_view url);

// An absolute plain-http URL of a host other than loopback in its https form (an explicit port 80
// dropped), as old documents name repositories that now serve only https; any other text is
// returned unchanged, for check_url_allowed to judge.
std::string upgrade_plain_http(std::string_view url);

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1 (bracketed or not).
bool is_loopback_host(std::string_view host);

// The parts of an absolute URL as libcurl reads them; `text` is its normalised form.
struct UrlParts {
  std::string text;
  std::string scheme; // lower case
  std::string user;
  std::string password;
  std::string host; // an IPv6 address in brackets
};

// Parses an absolute URL of any scheme; the error is the parser's text.
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// `reference` (a Location header value) resolved against the absolute URL `base`.
std::expected<std::string, std::string> resolve_url(std::string_view base,
                                                    std::string_view reference);

// `text` made fit to be one path segment of a URL: every byte other than an ASCII letter or
// digit, "-", ".", "_", "~" or "+" becomes "%" and two upper-case hexadecimal digits, so that a
// space, "/", "?", "#" or "%" in the text stays inside the segment. A text of only those
// characters is returned unchanged. The dot segments "." and ".." are the caller's to refuse.
std::string percent_encode_path_segment(std::string_view text);

} // namespace corvane::net

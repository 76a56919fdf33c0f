// The HTTP client's error: what went wrong with a request, with the text callers show after their
// own phrase ("Network error: ", "HTTP error: ").
#pragma once

#include <string>

namespace corvane::net {

enum class HttpErrorKind {
  invalid_url, // not an absolute http(s) URL, or plain http to a host that is not loopback
  connect,     // the request could not be sent or no response arrived
  timeout,     // the connect or whole-request time limit ran out
  redirect,    // too many redirects, or a redirect to an address that is not allowed
  body,        // the response body could not be read to its end
  decode,      // the body could not be decoded (content encoding, or the caller's format)
  cancelled,   // the caller cancelled the request
  aborted,     // the caller's body sink stopped the transfer
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::connect;
  std::string url;    // the request's address; empty where none is attached
  std::string detail; // the cause, as the transport described it

  // The display text. The decode kind reads exactly "error decoding response body": its cause is
  // kept in `detail` but never shown, so callers' messages stay fixed.
  std::string message() const;

  // The body-decoding error a caller raises for a body it cannot read (JSON that does not match).
  static HttpError decoding(std::string cause);
};

} // namespace corvane::net

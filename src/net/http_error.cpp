// Display texts of HTTP client errors.
#include "net/http_error.h"

namespace corvane::net {

namespace {

// Builds the text shown for a failed request: message() picks a phrase by kind, and with_detail
// adds the cause after a colon, or nothing when the cause is empty.
std::string with_detail(std::string text, const std::string &detail) {
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

} // namespace

std::string HttpError::message() const {
  switch (kind) {
  case HttpErrorKind::invalid_url:
    return with_detail("invalid request URL (" + url + ")", detail);
  case HttpErrorKind::connect:
    return with_detail("error sending request for url (" + url + ")", detail);
  case HttpErrorKind::timeout:
    return with_detail("operation timed out for url (" + url + ")", detail);
  case HttpErrorKind::redirect:
    return with_detail("error following redirect for url (" + url + ")", detail);
  case HttpErrorKind::body:
    return with_detail("error reading response body for url (" + url + ")", detail);
  case HttpErrorKind::decode:
    return "error decoding response body";
  case HttpErrorKind::cancelled:
    return "request cancelled for url (" + url + ")";
  case HttpErrorKind::aborted:
    return with_detail("response rejected by its receiver for url (" + url + ")", detail);
  }
  // Reached only by a kind outside the enumerators, since each of those returns from the switch.
  return "unknown HTTP error";
}

// The address stays empty, which suits message(): its decode text names no address and leaves the
// cause out.
HttpError HttpError::decoding(std::string cause) {
  return HttpError{HttpErrorKind::decode, {}, std::move(cause)};
}

} // namespace corvane::net

// The error builders and the event send that the ZIP and the tar-over-gzip extraction share.
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "install/extract.h"
#include "util/files.h"

namespace corvane::install::extract_common {

inline ExtractError make(ExtractError::Kind kind) {
  ExtractError e;
  e.kind = kind;
  return e;
}
inline ExtractError tar_error(std::string detail) {
  ExtractError e = make(ExtractError::Kind::Tar);
  e.detail = std::move(detail);
  return e;
}
inline ExtractError tar_error(std::error_code ec) { return tar_error(util::io_error_text(ec)); }
inline ExtractError named(ExtractError::Kind kind, std::string name) {
  ExtractError e = make(kind);
  e.name = std::move(name);
  return e;
}

inline void send(const EventSender *events, ExtractEvent event) {
  if (events != nullptr && *events) (*events)(PellixEvent{std::move(event)});
}

} // namespace corvane::install::extract_common

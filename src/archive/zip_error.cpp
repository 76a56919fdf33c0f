// Display texts of archive errors.
#include "archive/zip_error.h"

#include "util/files.h"

namespace corvane::archive {

// Puts an English prefix for the kind before its cause, which is the text of `io` for Open and Io
// and `detail` for the other kinds; the last return is reached only by a value outside the
// enumeration.
std::string ArchiveError::message() const {
  switch (kind) {
  case Kind::Open:
    return "failed to open archive: " + util::io_error_text(io);
  case Kind::Io:
    return "failed to read archive: " + util::io_error_text(io);
  case Kind::Format:
    return "invalid ZIP archive: " + detail;
  case Kind::Unsupported:
    return "unsupported ZIP archive: " + detail;
  case Kind::NotFound:
    return "entry not found in archive: " + detail;
  case Kind::TooLarge:
    return "too large for a ZIP archive: " + detail;
  case Kind::EntryTooLarge:
    return "entry too large to read whole: " + detail;
  }
  return "archive error";
}

} // namespace corvane::archive

// The error of the archive readers and writers: one kind with its cause, and its English text.
#pragma once

#include <string>
#include <system_error>

namespace corvane::archive {

struct ArchiveError {
  enum class Kind {
    Open,        // the archive file cannot be opened (`io` holds why)
    Io,          // reading the archive file failed (`io` holds why)
    Format,      // not a ZIP archive, or a damaged one (`detail` says where)
    Unsupported, // a ZIP feature this reader does not handle (`detail` names it)
    NotFound,    // no entry with the name in `detail`
    TooLarge,    // the writer was given more than the format can hold (`detail` says what)
    EntryTooLarge, // an entry to be read whole records more than that read allows
  };
  Kind kind;
  std::string detail;
  std::error_code io;

  std::string message() const;
};

} // namespace corvane::archive

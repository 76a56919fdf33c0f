// The error of the installation library's installer: the download engine, the natives step and
// the game file installer return it. Each kind has a fixed English text and its payload.
#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "archive/zip_error.h"
#include "install/hash.h"
#include "loaders/version.h"
#include "net/http_error.h"

namespace corvane::install {

struct InstallerError {
  enum class Kind {
    Io,                // "IO error: {}"
    Http,              // "HTTP error: {}"
    Sha1Verification,  // "SHA1 verification failed: {}"
    Query,             // "Query error: {}"
    UnsupportedLoader, // "Loader not supported: {}"
    InvalidMetadata,   // "Invalid metadata: expected Version"
    MissingField,      // "Missing required field: {}"
    DownloadFailed,    // "Download failed: {}"
    Zip,               // "Zip error: {}"
    UnsafePath,        // "Unsafe path: {}": a document names a file outside its folder
    Cancelled,         // "Operation cancelled": the caller's stop request ended the operation
  };
  Kind kind = Kind::Io;
  std::variant<std::monostate, std::error_code, net::HttpError, HashError, loaders::QueryError,
               archive::ArchiveError, std::string>
      payload;

  static InstallerError io(std::error_code ec);
  static InstallerError http(net::HttpError e);
  static InstallerError sha1_verification(HashError e);
  static InstallerError query(loaders::QueryError e);
  static InstallerError unsupported_loader(std::string text);
  static InstallerError invalid_metadata();
  static InstallerError missing_field(std::string field);
  static InstallerError download_failed(std::string text);
  static InstallerError zip(archive::ArchiveError e);
  // The Zip kind with a fixed text of its own.
  static InstallerError zip_text(std::string text);
  static InstallerError unsafe_path(std::string text);
  static InstallerError cancelled();

  std::string message() const;
};

} // namespace corvane::install

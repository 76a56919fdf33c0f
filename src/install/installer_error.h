// The error of the installation library's installer: the download engine, the natives step and
// the game file installer return it. Each kind has a fixed English text and its payload.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "archive/zip_error.h"
#include "install/hash.h"
#include "loaders/version.h"
#include "net/http_error.h"

namespace corvane::install {

// An I/O failure and where it happened: "/games/a/assets: Read-only file system (os error 30)".
struct IoFailure {
  std::string text;
  std::error_code code;
};

struct InstallerError {
  enum class Kind {
    Io,                // "IO error: {}", with the place first when it is known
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
               archive::ArchiveError, std::string, IoFailure>
      payload;

  static InstallerError io(std::error_code ec);
  // The Io kind naming the file or folder: util::write_error_text of `target`.
  static InstallerError io_at(const std::filesystem::path &target, std::error_code ec);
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

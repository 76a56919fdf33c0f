// Progress events of the installation library, handed to an optional sender. The command-line
// front end passes no sender, so nothing is built there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace corvane::install {

struct InstallUpToDate {
  std::string version_name;
};
struct InstallStarted {
  std::string version_name;
  std::uint64_t total_bytes = 0;
};
// Bytes written by a download: one event per chunk (streamed) or per body (whole).
struct InstallProgress {
  std::uint64_t bytes = 0;
};
struct InstallCompleted {
  std::string version_name;
  std::uint64_t total_bytes = 0;
};
using InstallEvent =
    std::variant<InstallUpToDate, InstallStarted, InstallProgress, InstallCompleted>;

// Unpacking of an archive (archive_kind is "ZIP").
struct ExtractionStarted {
  std::string archive_kind;
  std::string destination;
  std::uint64_t total_files = 0;
};
struct ExtractionProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
};
struct ExtractionCompleted {
  std::string archive_kind;
  std::uint64_t files_extracted = 0;
};
using ExtractEvent = std::variant<ExtractionStarted, ExtractionProgress, ExtractionCompleted>;

// Authentication of a player (provider is "Offline" for the offline login).
struct AuthStarted {
  std::string provider;
};
struct AuthFailed {
  std::string provider;
  std::string error;
};
struct AuthSucceeded {
  std::string provider;
  std::string username;
  std::string uuid;
};
using AuthEvent = std::variant<AuthStarted, AuthFailed, AuthSucceeded>;

// Download and installation of a Java runtime (distribution is the lower-case name).
struct JavaDownloadStarted {
  std::string distribution;
  std::uint8_t version = 0;
  std::uint64_t total_bytes = 0; // 0 when the response states no length
};
struct JavaDownloadProgress {
  std::uint64_t downloaded_bytes = 0;
};
struct JavaDownloadCompleted {
  std::string distribution;
  std::uint8_t version = 0;
};
struct JavaExtractionStarted {
  std::string distribution;
  std::uint8_t version = 0;
};
struct JavaInstalled {
  std::string distribution;
  std::uint8_t version = 0;
  std::string path;
};
using JavaEvent = std::variant<JavaDownloadStarted, JavaDownloadProgress, JavaDownloadCompleted,
                               JavaExtractionStarted, JavaInstalled>;

// One event of any area of the library (more areas join the variant as they are built).
struct PellixEvent {
  std::variant<InstallEvent, ExtractEvent, AuthEvent, JavaEvent> value;
};

// May be called from the HTTP client's thread; it must not block.
using EventSender = std::function<void(const PellixEvent &)>;

} // namespace corvane::install

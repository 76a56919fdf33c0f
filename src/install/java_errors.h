// The Java errors of the installation library (distribution address, runtime download, Java
// process) with their fixed English texts, and the record of one Java executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace corvane::install {

// A path as the Java errors show it: in double quotes, backslash and quote escaped, control
// characters and bytes that are not UTF-8 written as escapes.
std::string quoted_path(const std::filesystem::path &path);

// Obtaining a runtime's archive and checksum failed. `label` is "Temurin", "GraalVM", "Zulu" or
// "Liberica".
struct DistributionError {
  enum class Kind {
    UnsupportedVersion, // "Unsupported Java version {major} for distribution {label}"
    ApiError,           // "API error for {label}: {text}"
    JsonError,          // "JSON parse error for {label}: {text}"
    NoPackagesFound,    // "No packages found for {label}"
  };
  Kind kind = Kind::ApiError;
  std::uint8_t major = 0;
  std::string label;
  std::string text;

  static DistributionError unsupported_version(std::uint8_t major, std::string label);
  static DistributionError api_error(std::string label, std::string text);
  static DistributionError json_error(std::string label, std::string text);
  static DistributionError no_packages_found(std::string label);

  std::string message() const;
};

// Downloading or installing a runtime failed.
struct JreDownloadError {
  enum class Kind {
    JreNotFound,      // "JRE not found at {path}"
    DownloadFailed,   // "Download failed: {text}"
    Io,               // "IO error: {io}"
    ExtractionFailed, // "Extraction failed: {text}"
    // The archive could not be verified against what its distribution publishes.
    VerificationFailed, // "Verification failed: {text}"
    // The unpacked archive is not a runtime that can be installed for the version asked for.
    InvalidRuntime, // "Invalid runtime: {text}"
  };
  Kind kind = Kind::Io;
  std::variant<std::filesystem::path, std::string, std::error_code> payload;

  static JreDownloadError jre_not_found(std::filesystem::path path);
  static JreDownloadError download_failed(std::string text);
  static JreDownloadError io(std::error_code ec);
  static JreDownloadError extraction_failed(std::string text);
  static JreDownloadError verification_failed(std::string text);
  static JreDownloadError invalid_runtime(std::string text);

  std::string message() const;
};

// Starting or running a Java process failed.
struct JavaRuntimeError {
  enum class Kind {
    NotFound,        // "Java runtime not found at {path}"
    NonZeroExit,     // "Process exited with non-zero exit code: {code}"
    IoCaptureFailed, // "Failed to capture process I/O - stdout/stderr not configured"
    Spawn,           // "Process spawn error: {io}"
  };
  Kind kind = Kind::Spawn;
  std::filesystem::path path; // NotFound
  std::int32_t code = 0;      // NonZeroExit, as a signed number (0xC0000005 shows negative)
  std::error_code io;         // Spawn

  static JavaRuntimeError not_found(std::filesystem::path path);
  static JavaRuntimeError non_zero_exit(std::int32_t code);
  static JavaRuntimeError io_capture_failed();
  static JavaRuntimeError spawn(std::error_code ec);

  std::string message() const;
};

// One Java executable that a game is started with (the path prefer_javaw_executable chose).
struct JavaRuntime {
  std::filesystem::path path;
};

} // namespace corvane::install

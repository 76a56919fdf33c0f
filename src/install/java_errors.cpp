// Display texts of the Java errors.
#include "install/java_errors.h"

#include <cstdio>

#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::install {

namespace {

void append_escape(std::string &out, const char *format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

} // namespace

// Walks the UTF-8 text one code point at a time, so multi-byte characters stay whole. For example,
// a path of a, quote, b comes out as "a\"b" including the outer quotes.
std::string quoted_path(const std::filesystem::path &path) {
  const std::string bytes = platform::path_to_utf8(path);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    // Moves pos past the code point it reads, so start has to be saved first: the bytes from start
    // up to pos are the character just read.
    auto cp = platform::next_code_point(bytes, pos);
    if (!cp) {
      append_escape(out, "\\x%02X", static_cast<unsigned char>(bytes[start]));
      // Steps over exactly one byte, wherever the failed read left pos. The loop therefore always
      // advances, and valid text right after a bad byte is still read normally.
      pos = start + 1;
      continue;
    }
    switch (*cp) {
    case U'"':
      out += "\\\"";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))
        append_escape(out, "\\u{%x}", static_cast<unsigned>(*cp));
      else
        out.append(bytes, start, pos - start);
    }
  }
  out += '"';
  return out;
}

// ---- DistributionError ----

using DKind = DistributionError::Kind;

DistributionError DistributionError::unsupported_version(std::uint8_t major, std::string label) {
  // The values are matched to the struct's fields by position (kind, major, label, text), so
  // reordering those fields means changing these four functions too.
  return {DKind::UnsupportedVersion, major, std::move(label), {}};
}
DistributionError DistributionError::api_error(std::string label, std::string text) {
  return {DKind::ApiError, 0, std::move(label), std::move(text)};
}
DistributionError DistributionError::json_error(std::string label, std::string text) {
  return {DKind::JsonError, 0, std::move(label), std::move(text)};
}
DistributionError DistributionError::no_packages_found(std::string label) {
  return {DKind::NoPackagesFound, 0, std::move(label), {}};
}

std::string DistributionError::message() const {
  switch (kind) {
  case DKind::UnsupportedVersion:
    return "Unsupported Java version " + std::to_string(major) + " for distribution " + label;
  case DKind::ApiError:
    return "API error for " + label + ": " + text;
  case DKind::JsonError:
    return "JSON parse error for " + label + ": " + text;
  case DKind::NoPackagesFound:
    return "No packages found for " + label;
  }
  return {};
}

// ---- JreDownloadError ----

using JKind = JreDownloadError::Kind;

JreDownloadError JreDownloadError::jre_not_found(std::filesystem::path path) {
  // The argument's type selects the variant alternative: a path here, a std::string or an
  // error_code in the functions below. message() relies on this pairing of kind and payload.
  return {JKind::JreNotFound, std::move(path)};
}
JreDownloadError JreDownloadError::download_failed(std::string text) {
  return {JKind::DownloadFailed, std::move(text)};
}
JreDownloadError JreDownloadError::io(std::error_code ec) { return {JKind::Io, ec}; }
JreDownloadError JreDownloadError::extraction_failed(std::string text) {
  return {JKind::ExtractionFailed, std::move(text)};
}
JreDownloadError JreDownloadError::verification_failed(std::string text) {
  return {JKind::VerificationFailed, std::move(text)};
}
JreDownloadError JreDownloadError::invalid_runtime(std::string text) {
  return {JKind::InvalidRuntime, std::move(text)};
}

// Each case reads the alternative its factory function stored. std::get throws
// std::bad_variant_access if kind and payload do not match, so an error put together by hand has
// to set both.
std::string JreDownloadError::message() const {
  switch (kind) {
  case JKind::JreNotFound:
    return "JRE not found at " + quoted_path(std::get<std::filesystem::path>(payload));
  case JKind::DownloadFailed:
    return "Download failed: " + std::get<std::string>(payload);
  case JKind::Io:
    return "IO error: " + util::io_error_text(std::get<std::error_code>(payload));
  case JKind::ExtractionFailed:
    return "Extraction failed: " + std::get<std::string>(payload);
  case JKind::VerificationFailed:
    return "Verification failed: " + std::get<std::string>(payload);
  case JKind::InvalidRuntime:
    return "Invalid runtime: " + std::get<std::string>(payload);
  }
  return {};
}

// ---- JavaRuntimeError ----

using RKind = JavaRuntimeError::Kind;

// Sets only the field that belongs to its kind and leaves the others at their defaults; message()
// reads no field of another kind.
JavaRuntimeError JavaRuntimeError::not_found(std::filesystem::path path) {
  JavaRuntimeError e;
  e.kind = RKind::NotFound;
  e.path = std::move(path);
  return e;
}
JavaRuntimeError JavaRuntimeError::non_zero_exit(std::int32_t code) {
  JavaRuntimeError e;
  e.kind = RKind::NonZeroExit;
  e.code = code;
  return e;
}
JavaRuntimeError JavaRuntimeError::io_capture_failed() {
  JavaRuntimeError e;
  e.kind = RKind::IoCaptureFailed;
  return e;
}
JavaRuntimeError JavaRuntimeError::spawn(std::error_code ec) {
  JavaRuntimeError e;
  e.kind = RKind::Spawn;
  e.io = ec;
  return e;
}

std::string JavaRuntimeError::message() const {
  switch (kind) {
  case RKind::NotFound:
    return "Java runtime not found at " + quoted_path(path);
  case RKind::NonZeroExit:
    return "Process exited with non-zero exit code: " + std::to_string(code);
  case RKind::IoCaptureFailed:
    return "Failed to capture process I/O - stdout/stderr not configured";
  case RKind::Spawn:
    return "Process spawn error: " + util::io_error_text(io);
  }
  // Reached only if kind holds a value outside the enumeration; the text is then empty.
  return {};
}

} // namespace corvane::install

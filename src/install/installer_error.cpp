// Display texts of installer errors.
#include "install/installer_error.h"

#include "util/files.h"

namespace corvane::install {

namespace {

// Builds installer errors and turns them into display text. Each factory hands make() a kind
// together with the payload that kind carries, and message() later chooses what to read from the
// payload by the kind. The two must therefore change together: a kind paired with another
// alternative makes std::get throw std::bad_variant_access. Io and Zip each come with two payload
// shapes, which message() tells apart with std::get_if.
InstallerError make(InstallerError::Kind kind, auto payload) {
  InstallerError e;
  e.kind = kind;
  e.payload = std::move(payload);
  return e;
}

} // namespace

using Kind = InstallerError::Kind;

InstallerError InstallerError::io(std::error_code ec) { return make(Kind::Io, ec); }
// The text is composed here, while the target is still known, because the payload holds only that
// text and the code.
InstallerError InstallerError::io_at(const std::filesystem::path &target, std::error_code ec) {
  return make(Kind::Io, IoFailure{util::write_error_text(target, ec), ec});
}
InstallerError InstallerError::http(net::HttpError e) { return make(Kind::Http, std::move(e)); }
InstallerError InstallerError::sha1_verification(HashError e) {
  return make(Kind::Sha1Verification, std::move(e));
}
InstallerError InstallerError::query(loaders::QueryError e) {
  return make(Kind::Query, std::move(e));
}
InstallerError InstallerError::unsupported_loader(std::string text) {
  return make(Kind::UnsupportedLoader, std::move(text));
}
InstallerError InstallerError::invalid_metadata() {
  return make(Kind::InvalidMetadata, std::monostate{});
}
InstallerError InstallerError::missing_field(std::string field) {
  return make(Kind::MissingField, std::move(field));
}
InstallerError InstallerError::download_failed(std::string text) {
  return make(Kind::DownloadFailed, std::move(text));
}
InstallerError InstallerError::zip(archive::ArchiveError e) {
  return make(Kind::Zip, std::move(e));
}
// Shares the Zip kind with zip() but stores a plain string, so zip_text("bad entry") reads "Zip
// error: bad entry".
InstallerError InstallerError::zip_text(std::string text) {
  return make(Kind::Zip, std::move(text));
}
InstallerError InstallerError::unsafe_path(std::string text) {
  return make(Kind::UnsafePath, std::move(text));
}
InstallerError InstallerError::cancelled() { return make(Kind::Cancelled, std::monostate{}); }

std::string InstallerError::message() const {
  // Called only inside the cases whose payload is a string; run before the switch, it would throw
  // for the other kinds.
  auto text = [&] { return std::get<std::string>(payload); };
  switch (kind) {
  case Kind::Io:
    // IoFailure is tried first, since std::get<std::error_code> below would throw on an error made
    // by io_at().
    if (const auto *at = std::get_if<IoFailure>(&payload)) return "IO error: " + at->text;
    return "IO error: " + util::io_error_text(std::get<std::error_code>(payload));
  case Kind::Http:
    return "HTTP error: " + std::get<net::HttpError>(payload).message();
  case Kind::Sha1Verification:
    return "SHA1 verification failed: " + std::get<HashError>(payload).message();
  case Kind::Query:
    return "Query error: " + std::get<loaders::QueryError>(payload).message();
  case Kind::UnsupportedLoader:
    return "Loader not supported: " + text();
  case Kind::InvalidMetadata:
    return "Invalid metadata: expected Version";
  case Kind::MissingField:
    return "Missing required field: " + text();
  case Kind::DownloadFailed:
    return "Download failed: " + text();
  case Kind::Zip:
    if (const auto *own = std::get_if<std::string>(&payload)) return "Zip error: " + *own;
    return "Zip error: " + std::get<archive::ArchiveError>(payload).message();
  case Kind::UnsafePath:
    return "Unsafe path: " + text();
  case Kind::Cancelled:
    return "Operation cancelled";
  }
  // Reached only if kind holds a value no case names; without this return, control would run off
  // the end, which is undefined behaviour.
  return "unknown installer error";
}

} // namespace corvane::install

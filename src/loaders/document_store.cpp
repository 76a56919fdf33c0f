// The stored metadata documents.
#include "loaders/document_store.h"

#include <atomic>

#include "platform/path_text.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/sha1.h"
#include "util/text.h"

namespace corvane::loaders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfflineLine = "[LAUNCH] 无法连接元数据服务，使用本地保存的文档离线启动";
constexpr std::string_view kDamagedLine = "[LAUNCH] 本地保存的文档已损坏，未使用: ";

// Appends to the whole file name, so "key.json" becomes "key.json.sha1"; replace_extension would
// drop the ".json" part.
fs::path sha1_path_of(const fs::path &document) {
  auto p = document;
  p += ".sha1";
  return p;
}

} // namespace

// Checks both names before joining them, because an absolute or multi-part name would change where
// the joined path points. An empty game folder is refused too, since the result would otherwise be
// relative to the working directory.
std::optional<fs::path> stored_document_path(const fs::path &game_dir, std::string_view family,
                                             std::string_view key) {
  if (game_dir.empty() || !util::is_safe_path_component(family) ||
      !util::is_safe_path_component(key))
    return std::nullopt;
  return game_dir / ".launcher-cache" / "documents" / fs::path(std::string(family)) /
         fs::path(std::string(key) + ".json");
}

void store_document(const fs::path &game_dir, std::string_view family, std::string_view key,
                    std::string_view body, std::optional<std::string> sha1) {
  auto path = stored_document_path(game_dir, family, key);
  if (!path) return;
  std::error_code ec;
  // The error is dropped on purpose: if the folder is still absent, the writes below fail and that
  // failure is printed.
  fs::create_directories(path->parent_path(), ec);
  // A digest given by the caller is only lower-cased here, not compared with the body. A body that
  // does not match it is stored all the same and comes back as damaged from load_stored_document.
  std::string digest = util::to_lower_ascii(sha1 ? *sha1 : util::sha1_hex(body));
  // The checksum first: a crash between the two leaves a pair that does not match, which is
  // refused as damaged rather than trusted.
  util::AtomicWriteOptions unflushed;
  // Skipping the flush is affordable because a copy lost or cut short by a power failure no longer
  // matches its checksum on loading.
  unflushed.sync = false;
  // A link planted in the copy's place is replaced, never written through: the file it names
  // (anywhere outside) is no copy of ours.
  unflushed.follow_links = false;
  auto written = util::write_file_atomic(sha1_path_of(*path), digest + "\n", unflushed);
  // The body is replaced only after its checksum was written, so a failed first write leaves the
  // earlier pair together.
  if (written) written = util::write_file_atomic(*path, body, unflushed);
  if (!written)
    util::print_out("[LAUNCH DEBUG] 保存文档副本失败: " +
                    platform::decode_utf8_lossy(platform::path_to_utf8(*path)) + ": " +
                    util::io_error_text(written.error()));
}

std::expected<std::string, StoredDocumentError>
load_stored_document(const fs::path &game_dir, std::string_view family, std::string_view key) {
  auto path = stored_document_path(game_dir, family, key);
  if (!path) return std::unexpected(StoredDocumentError::missing);
  std::error_code ec;
  // Missing means that neither file is there. One file alone, such as a checksum whose body was
  // never written, goes on to the reads below and is reported as damaged.
  if (!fs::exists(*path, ec) && !fs::exists(sha1_path_of(*path), ec))
    return std::unexpected(StoredDocumentError::missing);
  auto body = util::read_file(*path);
  auto digest = util::read_file(sha1_path_of(*path));
  // Trimming removes the newline that store_document puts after the digest.
  if (body && digest && util::sha1_hex_equal(util::sha1_hex(*body), util::trim(*digest)))
    return std::move(*body);
  report_damaged_document(game_dir, family, key);
  return std::unexpected(StoredDocumentError::damaged);
}

void report_damaged_document(const fs::path &game_dir, std::string_view family,
                             std::string_view key) {
  auto path = stored_document_path(game_dir, family, key);
  if (path)
    util::print_out(std::string(kDamagedLine) +
                    platform::decode_utf8_lossy(platform::path_to_utf8(*path)));
}

bool is_unreachable(const net::HttpError &error) {
  return error.kind == net::HttpErrorKind::connect || error.kind == net::HttpErrorKind::timeout;
}

void announce_offline_launch() {
  static std::atomic<bool> announced{false};
  // exchange returns the earlier value, so when several threads arrive together exactly one of
  // them sees false and prints.
  if (!announced.exchange(true)) util::print_out(std::string(kOfflineLine));
}

} // namespace corvane::loaders

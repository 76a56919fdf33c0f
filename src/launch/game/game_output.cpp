// The game's output: tail, console echo and log file.
#include "launch/game/game_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "config/run_state.h"
#include "launch/road/launch_events.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode_tables.h"

namespace corvane::launch {

namespace fs = std::filesystem;

namespace {

// Two consumers take each chunk from the game in turn: a bounded in-memory tail that later
// explains a failure, and an optional buffered log file. When a secret is set it is masked first,
// so both get the same masked bytes. Reads can split a character or the secret anywhere, so each
// stream keeps leftovers between calls, and finish_game_output has to run after the last chunk to
// release them. The tail and the log each have their own mutex, and the first failed log write
// warns while later ones stay silent.
constexpr std::string_view kCreateLogDirFailed = "创建日志目录失败: ";
constexpr std::string_view kLogWriteFailed = "[LAUNCH] 写入游戏日志失败: ";
// Counted in code points, not bytes, so a name of 24 Chinese characters keeps all of them.
constexpr std::size_t kNameCharacters = 24;
constexpr std::size_t kLogBuffer = 128 * 1024;

// How many bytes at the end of `bytes` are the well-formed start of a character that is not
// complete yet (0 when the chunk ends on a boundary or in an ill-formed sequence).
std::size_t unfinished_suffix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    // Walks backwards to the last lead byte. For a chunk ending in E4 B8, B8 is a continuation,
    // then E4 at back = 2 needs 3 bytes, so 2 is returned.
    const auto lead = static_cast<unsigned char>(bytes[n - back]);
    if ((lead & 0xC0) == 0x80) continue; // a continuation byte: the lead is further back
    const std::size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (need <= back) return 0; // complete, or not a lead at all
    if (back >= 2) {
      // The second byte's range narrows for these leads (no overlongs, surrogates or > U+10FFFF).
      const auto second = static_cast<unsigned char>(bytes[n - back + 1]);
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
          (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    }
    return back;
  }
  // Reached for an empty chunk, or when the last three bytes are all continuations: the character
  // is then complete or ill-formed, and waiting for more bytes would not help.
  return 0;
}

// Appends the chunk as valid UTF-8. Game output is mostly ASCII: that is checked a word at a time
// and copied whole; only a chunk with something invalid goes the slow way.
void append_decoded(std::string &out, std::string_view chunk) {
  std::size_t i = 0;
  const char *p = chunk.data();
  for (; i + 8 <= chunk.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the high bit of all eight bytes at once, so byte order does not matter. The
    // loop below then finds the exact byte, and also covers the last bytes that do not fill a
    // word.
    if (word & 0x8080808080808080ull) break;
  }
  while (i < chunk.size() && static_cast<unsigned char>(p[i]) < 0x80)
    ++i;
  if (i == chunk.size() || platform::is_valid_utf8(chunk.substr(i))) {
    out.append(chunk);
    return;
  }
  // Everything before i is ASCII, so the split cannot fall inside a character.
  out.append(chunk.substr(0, i));
  out.append(platform::decode_utf8_lossy(chunk.substr(i)));
}

// With `decoded` null the chunk is decoded straight into the tail.
void append_to_tail(GameOutputTail &tail, std::string_view label, std::string_view chunk,
                    const std::string *decoded) {
  std::lock_guard lock(tail.mutex);
  auto &t = tail.text;
  // Room for a full tail plus a typical chunk and its label, so that appending before the trim
  // seldom reallocates.
  t.reserve(game_output_tail_limit + 8192 + 16);
  t.append("[").append(label).append("] ");
  if (decoded)
    t.append(*decoded);
  else
    append_decoded(t, chunk);
  if (t.size() > game_output_tail_limit) {
    // The oldest bytes go first: at 16010 bytes the cut starts at 10, and moves on to 12 if bytes
    // 10 and 11 continue a character. A label at the front may be cut in half.
    std::size_t cut = t.size() - game_output_tail_limit;
    while (cut < t.size() && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80)
      ++cut;
    t.erase(0, cut);
  }
}

constexpr std::string_view kSecretShown = "***";

// `text` with every whole `secret` replaced; the longest end of it that could begin the secret is
// moved into `held`, to be looked at again with the next chunk.
void redact(std::string &text, std::string_view secret, std::string &held) {
  // The search resumes behind the inserted mask, so replaced text is not scanned again.
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kSecretShown.size()))
    text.replace(at, secret.size(), kSecretShown);
  // A partial secret is at most one byte shorter than the whole, so only that many end bytes are
  // checked. The secret must not be empty here, or the subtraction wraps; the caller checks that.
  const std::size_t from = text.size() - std::min(text.size(), secret.size() - 1);
  // Going from left to right finds the longest match first. With secret "abcd" and text "xxab",
  // from is 1, the match is at 2, "ab" is held and "xx" remains.
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == secret.front() && secret.starts_with(std::string_view(text).substr(at))) {
      held.assign(text, at);
      text.resize(at);
      return;
    }
  }
}

void on_game_output(GameOutputContext &context, GameOutputStream &stream, std::string_view chunk) {
  std::string redacted;
  if (!context.secret.empty()) {
    // The held bytes go in front of the new chunk, so a secret split across two reads is whole
    // again when searched.
    redacted = std::move(stream.held);
    stream.held.clear();
    redacted.append(chunk);
    redact(redacted, context.secret, stream.held);
    // From here on chunk points into redacted, which therefore has to live until the end of the
    // function.
    chunk = redacted;
  }
  record_game_output_line(*context.tail, stream.label, chunk, &stream);
  if (context.log) {
    std::lock_guard lock(context.log->mutex);
    if (auto written = write_log_line(*context.log, chunk); !written)
      warn_once(*context.log, written.error());
  }
}

bool is_name_character(char32_t cp) {
  return cp == U'-' || util::unicode::is_alphabetic(cp) || util::unicode::is_numeric(cp);
}

} // namespace

void warn_once(GameLogWriter &log, const std::error_code &ec) {
  if (log.warned_) return;
  log.warned_ = true;
  warning(std::string(kLogWriteFailed) + util::io_error_text(ec));
}

std::expected<std::shared_ptr<GameLogWriter>, std::error_code>
GameLogWriter::create(const fs::path &path) {
  auto file = platform::open_file(path, {.access = platform::OpenAccess::write,
                                         .creation = platform::OpenCreation::create_or_truncate});
  if (!file) return std::unexpected(file.error());
  return std::shared_ptr<GameLogWriter>(new GameLogWriter(std::move(*file)));
}

GameLogWriter::~GameLogWriter() {
  // Takes no lock: this runs when the last owner lets go.
  if (auto flushed = flush_game_log(*this); !flushed) warn_once(*this, flushed.error());
}

std::expected<void, std::error_code> write_log_line(GameLogWriter &log, std::string_view chunk) {
  if (log.pending_.capacity() < kLogBuffer) log.pending_.reserve(kLogBuffer);
  // Flushing before the append keeps the bytes in order and the buffer within its reserved
  // capacity.
  if (log.pending_.size() + chunk.size() > kLogBuffer) {
    if (auto flushed = flush_game_log(log); !flushed) return flushed;
  }
  // The buffer is empty at this point: either it was just flushed, or the chunk alone fills the
  // limit exactly. Writing directly therefore cannot overtake older output.
  if (chunk.size() >= kLogBuffer) return log.file_.write_all(chunk);
  log.pending_.append(chunk);
  return {};
}

std::expected<void, std::error_code> flush_game_log(GameLogWriter &log) {
  if (log.pending_.empty()) return {};
  auto written = log.file_.write_all(log.pending_);
  // Cleared after a failure too, so a full disk does not make the buffer grow or write the same
  // bytes again.
  log.pending_.clear();
  return written;
}

void flush_game_output(GameOutputContext &context) {
  if (!context.log) return;
  std::lock_guard lock(context.log->mutex);
  if (auto flushed = flush_game_log(*context.log); !flushed)
    warn_once(*context.log, flushed.error());
}

std::string game_log_file_name(std::uint32_t instance_id, std::string_view instance_name,
                               util::TimePoint now) {
  std::string name;
  const std::string decoded = platform::decode_utf8_lossy(instance_name);
  std::size_t pos = 0, taken = 0;
  while (pos < decoded.size() && taken < kNameCharacters) {
    const std::size_t start = pos;
    auto cp = platform::next_code_point(decoded, pos);
    if (!cp) break; // cannot happen after the lossy decoding
    ++taken;
    if (is_name_character(*cp))
      name.append(decoded, start, pos - start);
    else
      name.push_back('_');
  }
  return "instance-" + std::to_string(instance_id) + "-" + name + "-" +
         util::format_local_time(now, "%Y%m%d-%H%M%S") + ".log";
}

std::expected<fs::path, std::string> game_log_file_path_in(const fs::path &config_dir,
                                                           std::uint32_t instance_id,
                                                           std::string_view instance_name,
                                                           util::TimePoint now) {
  const fs::path folder = config_dir / "logs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(kCreateLogDirFailed) + util::io_error_text(ec));
  std::string name = game_log_file_name(instance_id, instance_name, now);
  // Drops the four bytes of ".log", so that a counter can go before the extension.
  const std::string stem = name.substr(0, name.size() - 4);
  // The first free name: the plain one, then "-2", "-3", ... before ".log". Creating it
  // exclusively reserves it against a second launch in the same second.
  for (int n = 1;; ++n) {
    fs::path candidate =
        folder / platform::path_from_utf8(n == 1 ? name : stem + "-" + std::to_string(n) + ".log");
    auto file = platform::open_file(candidate, {.access = platform::OpenAccess::write,
                                                .creation = platform::OpenCreation::create_new});
    if (file) return candidate;
    // Only a taken name is worth another try. Other errors end the search at once, and so does the
    // thousandth taken name.
    if (file.error() != std::errc::file_exists || n >= 1000)
      return std::unexpected(std::string(kCreateLogDirFailed) + util::io_error_text(file.error()));
  }
}

std::expected<fs::path, std::string> game_log_file_path(std::uint32_t instance_id,
                                                        std::string_view instance_name) {
  auto dir = config::config_dir_path();
  if (!dir) return std::unexpected(dir.error());
  return game_log_file_path_in(*dir, instance_id, instance_name, std::chrono::system_clock::now());
}

void record_game_output_line(GameOutputTail &tail, std::string_view label, std::string_view chunk,
                             GameOutputStream *stream) {
  std::string joined;
  if (stream && !stream->carry.empty()) {
    // If the last chunk ended in C3 and this one begins with A9, the two are joined and decoded as
    // one character.
    joined = std::move(stream->carry);
    stream->carry.clear();
    joined.append(chunk);
    chunk = joined;
  }
  if (stream) {
    const std::size_t keep = unfinished_suffix(chunk);
    if (keep > 0) {
      stream->carry.assign(chunk.substr(chunk.size() - keep));
      chunk.remove_suffix(keep);
    }
  }
  // Also the case when the whole chunk went into carry; no empty labelled entry is added to the
  // tail.
  if (chunk.empty()) return;
  if (stream_game_logs_enabled()) {
    // The echo comes before the tail is locked.
    std::string text;
    append_decoded(text, chunk);
    emit_launch_event(GameOutput{text});
    append_to_tail(tail, label, chunk, &text);
  } else {
    append_to_tail(tail, label, chunk, nullptr);
  }
}

void finish_game_output(GameOutputContext &context) {
  for (GameOutputStream *s : {&context.out, &context.err}) {
    if (!s->held.empty()) { // only a start of the secret: the stream ended before its rest
      std::string rest = std::move(s->held);
      s->held.clear();
      // The held bytes came after those in carry, so passing the stream joins them in the right
      // order. This may leave a new carry, which is handled below.
      record_game_output_line(*context.tail, s->label, rest, s);
      if (context.log) {
        std::lock_guard lock(context.log->mutex);
        if (auto written = write_log_line(*context.log, rest); !written)
          warn_once(*context.log, written.error());
      }
    }
    if (s->carry.empty()) continue;
    std::string rest = std::move(s->carry);
    s->carry.clear();
    // Without the stream, the unfinished character is decoded now instead of being carried again.
    record_game_output_line(*context.tail, s->label, rest, nullptr);
  }
}

void on_game_stdout_line(GameOutputContext &context, std::string_view chunk) {
  on_game_output(context, context.out, chunk);
}

void on_game_stderr_line(GameOutputContext &context, std::string_view chunk) {
  on_game_output(context, context.err, chunk);
}

std::string take_recent_game_log(std::string_view message, GameOutputTail &tail) {
  std::string recent;
  {
    std::lock_guard lock(tail.mutex);
    recent = std::string(util::trim(tail.text));
  }
  if (recent.empty()) return std::string(message);
  return std::string(message) + std::string(recent_game_log_heading) + recent;
}

bool stream_game_logs_enabled() {
  // A static local is initialised once even when both threads and streams ask at the same time;
  // later changes to the variable have no effect.
  static const bool enabled = platform::env_var("LAUNCHER_STREAM_GAME_LOGS").has_value();
  return enabled;
}

} // namespace corvane::launch

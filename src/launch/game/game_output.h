// What the game writes: the bounded tail of recent output that explains a failed run, the
// optional echo to the console, and the byte-exact copy into the game log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.h"
#include "util/time.h"

namespace corvane::launch {

inline constexpr std::size_t game_output_tail_limit = 16000;
inline constexpr std::string_view recent_game_log_heading = "\n\n最近 Minecraft 日志：\n";

// The recent output, "[stdout] " or "[stderr] " before each chunk's text; at most 16000 bytes,
// starting at a character boundary.
struct GameOutputTail {
  std::mutex mutex;
  std::string text;
};

// The game log file. Chunks collect in a buffer that is written out when it is full and whenever
// the watch has read all there was (flush_game_output), so a quiet game's output is always on
// disk; the first failed write prints one warning.
class GameLogWriter {
public:
  // Creates the file, or truncates it when it exists.
  static std::expected<std::shared_ptr<GameLogWriter>, std::error_code>
  create(const std::filesystem::path &path);
  ~GameLogWriter();
  GameLogWriter(const GameLogWriter &) = delete;
  GameLogWriter &operator=(const GameLogWriter &) = delete;

  std::mutex mutex;

private:
  friend std::expected<void, std::error_code> write_log_line(GameLogWriter &, std::string_view);
  friend std::expected<void, std::error_code> flush_game_log(GameLogWriter &);
  friend void warn_once(GameLogWriter &, const std::error_code &);
  explicit GameLogWriter(platform::File file) : file_(std::move(file)) {}
  platform::File file_;
  std::string pending_;
  bool warned_ = false;
};

// One stream's part of the callbacks: its label, the start of a character that the last chunk
// split (carried to the next one), and an end of a chunk that may begin the secret.
struct GameOutputStream {
  std::string_view label;
  std::string carry;
  std::string held;
};

// What the command-line callbacks share: the tail, the optional log, the two streams, and the
// access token, which a game that prints its own arguments would otherwise put into the log and
// the error text: it shows there as "***", even when split across reads.
struct GameOutputContext {
  std::shared_ptr<GameOutputTail> tail = std::make_shared<GameOutputTail>();
  std::shared_ptr<GameLogWriter> log;
  GameOutputStream out{"stdout", {}, {}};
  GameOutputStream err{"stderr", {}, {}};
  std::string secret;
};

// The folder "logs" of the configuration folder (created) joined with a log name not in use yet;
// the name is taken by creating the empty file, so two launches in one second never share a log.
std::expected<std::filesystem::path, std::string>
game_log_file_path(std::uint32_t instance_id, std::string_view instance_name);
// The same below a given configuration folder, at a given time.
std::expected<std::filesystem::path, std::string>
game_log_file_path_in(const std::filesystem::path &config_dir, std::uint32_t instance_id,
                      std::string_view instance_name, util::TimePoint now);
// "instance-{id}-{name}-{%Y%m%d-%H%M%S}.log" with the instance name cut to 24 characters, every
// one that is not a letter, digit or "-" replaced by "_".
std::string game_log_file_name(std::uint32_t instance_id, std::string_view instance_name,
                               util::TimePoint now);

// Decodes a chunk (invalid UTF-8 becomes U+FFFD), echoes it when the stream switch is on and
// appends it to the tail. With `stream` given, a character split at the chunk's end waits there
// for the next chunk of that stream.
void record_game_output_line(GameOutputTail &tail, std::string_view label, std::string_view chunk,
                             GameOutputStream *stream = nullptr);
// Records what a stream still holds and carries (an unfinished character, as U+FFFD); at the end
// of a run.
void finish_game_output(GameOutputContext &context);

// The command-line callbacks: tail and echo, then the raw bytes into the log (the secret, when
// set, replaced by "***").
void on_game_stdout_line(GameOutputContext &context, std::string_view chunk);
void on_game_stderr_line(GameOutputContext &context, std::string_view chunk);

// Appends the bytes unchanged (through the buffer).
std::expected<void, std::error_code> write_log_line(GameLogWriter &log, std::string_view chunk);
// Writes out what the buffer holds; on a failure those bytes are dropped.
std::expected<void, std::error_code> flush_game_log(GameLogWriter &log);
// The context's log flushed, warning once on a failure; the watch's `on_idle`.
void flush_game_output(GameOutputContext &context);

// The message, then the heading and the trimmed tail when that is not empty.
std::string take_recent_game_log(std::string_view message, GameOutputTail &tail);

// Whether LAUNCHER_STREAM_GAME_LOGS is set (any value); read once per process.
bool stream_game_logs_enabled();

} // namespace corvane::launch

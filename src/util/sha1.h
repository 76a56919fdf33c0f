// SHA-1 digests, incremental and of whole files.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::util {

class Sha1 {
public:
  Sha1();
  ~Sha1();
  Sha1(Sha1 &&) noexcept;
  Sha1 &operator=(Sha1 &&) noexcept;
  void update(std::string_view bytes);
  void update(const void *data, std::size_t size);
  // Lower-case hexadecimal digest; the object starts over afterwards.
  std::string hex_digest();

private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha1_hex(std::string_view bytes);

// SHA-1 of a whole file, read in large blocks.
std::expected<std::string, std::error_code> sha1_file_hex(const std::filesystem::path &path);

// True when `text` is 40 hexadecimal digits.
bool is_sha1_hex(std::string_view text);

// True when a computed digest and an expected one (as a document or a checksum file gives it)
// are the same text, ASCII letter case ignored; the expected text is not trimmed.
bool sha1_hex_equal(std::string_view digest, std::string_view expected);

// True when the file's SHA-1 is `expected` (as sha1_hex_equal has it), false when it is not; the
// error when the file cannot be read.
std::expected<bool, std::error_code> file_sha1_matches(const std::filesystem::path &path,
                                                       std::string_view expected);

} // namespace corvane::util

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

} // namespace corvane::util

// What the systems' hashing units (digest_openssl.cpp, digest_win32.cpp) share: the digest's
// hexadecimal text, and the members of a digest class over its State, which each unit defines
// with update(data, size) and hex_digest() (a hex digest that starts the state over).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::util::detail {

inline std::string hex_of(const unsigned char *bytes, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 0xF]);
  }
  return out;
}

} // namespace corvane::util::detail

#define CORVANE_DIGEST_MEMBERS(Class)                                                              \
  Class::Class() : state_(std::make_unique<State>()) {}                                            \
  Class::~Class() = default;                                                                       \
  Class::Class(Class &&) noexcept = default;                                                       \
  Class &Class::operator=(Class &&) noexcept = default;                                            \
  void Class::update(const void *data, std::size_t size) { state_->update(data, size); }           \
  void Class::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }               \
  std::string Class::hex_digest() { return state_->hex_digest(); }

// What both systems' sides of the platform layer share: address checks, the processor count,
// folder listings in one order, and the lock's move.
#include "platform/platform.h"

#include <algorithm>
#include <string_view>
#include <thread>

// inet_pton and the address types: the same calls on both systems, from their own headers.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "platform/path_text.h"
#include "platform/system_side.h"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {

// The order NTFS lists names in: ASCII letters folded to one case, then the bytes themselves.
bool lists_before(std::string_view a, std::string_view b) {
  auto folded_less = [](char x, char y) {
    auto fold = [](char c) {
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    return fold(x) < fold(y);
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less))
    return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less))
    return false;
  return a < b;
}

} // namespace

bool is_loopback_address_literal(const std::string &text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

unsigned processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::expected<std::vector<DirEntry>, std::error_code> list_directory(const fs::path &dir) {
  if (holds_nul(dir)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    DirEntry e;
    e.path = it->path();
    e.name = path_to_utf8(e.path.filename());
    e.is_symlink = system_side::is_link_entry(*it);
    std::error_code ignored;
    e.is_dir = it->is_directory(ignored);
    e.is_file = it->is_regular_file(ignored);
    out.push_back(std::move(e));
  }
  if (ec) return std::unexpected(ec);
  std::sort(out.begin(), out.end(),
            [](const DirEntry &a, const DirEntry &b) { return lists_before(a.name, b.name); });
  return out;
}

FileLock &FileLock::operator=(FileLock &&other) noexcept {
  if (this != &other) {
    FileLock gone(std::move(*this)); // lets go of the lock held until now
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

} // namespace corvane::platform

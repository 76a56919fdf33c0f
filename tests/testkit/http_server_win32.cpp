// The test HTTP server's Windows side: plain HTTP only (the Windows build has no OpenSSL to make
// a certificate with), the library's own listen queue, and the raw responder over winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <httplib.h>
#include <stdexcept>

#include "testkit/http_server.h"
#include "testkit/http_server_system.h"

namespace corvane::testkit {

namespace detail {

std::unique_ptr<httplib::Server> make_http_server(bool tls) {
  if (tls)
    throw std::runtime_error("test server: the Windows testkit has no TLS server (no OpenSSL "
                             "to sign its certificate)");
  return std::make_unique<httplib::Server>();
}

// The library is built here with a listen queue of 1024 (CPPHTTPLIB_LISTEN_BACKLOG).
void widen_listen_backlog(std::uint16_t) {}

} // namespace detail

namespace {

SOCKET socket_of(std::intptr_t s) { return static_cast<SOCKET>(s); }

void start_winsock() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
    throw std::runtime_error("raw responder: WSAStartup failed");
}

// Whether `s` has something to read within `ms` milliseconds.
bool readable(SOCKET s, long ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
}

} // namespace

RawResponder::RawResponder(std::string reply) : reply_(std::move(reply)) {
  start_winsock();
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  listen_socket_ = static_cast<std::intptr_t>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wake_[0] = reinterpret_cast<std::intptr_t>(stop);
  if (s == INVALID_SOCKET || stop == nullptr ||
      ::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("raw responder: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::make_unique<std::thread>([this] { serve(); });
}

RawResponder::~RawResponder() {
  HANDLE stop = reinterpret_cast<HANDLE>(wake_[0]);
  ::SetEvent(stop);
  if (thread_ && thread_->joinable()) thread_->join();
  ::closesocket(socket_of(listen_socket_));
  ::CloseHandle(stop);
  ::WSACleanup();
}

std::string RawResponder::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawResponder::serve() {
  HANDLE stop = reinterpret_cast<HANDLE>(wake_[0]);
  auto stopping = [&] { return ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
  // select() cannot wait for the event too: it looks at the event between short waits.
  while (!stopping()) {
    if (!readable(socket_of(listen_socket_), 50)) continue;
    SOCKET fd = ::accept(socket_of(listen_socket_), nullptr, nullptr);
    if (fd == INVALID_SOCKET) continue;
    ++connections_;
    std::string head;
    char buffer[4096];
    for (int waited = 0;
         head.find("\r\n\r\n") == std::string::npos && waited < 2000 && !stopping();) {
      if (!readable(fd, 50)) {
        waited += 50;
        continue;
      }
      int n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest(reply_);
    while (!rest.empty()) {
      int n = ::send(fd, rest.data(), static_cast<int>(rest.size()), 0);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::closesocket(fd);
  }
}

} // namespace corvane::testkit

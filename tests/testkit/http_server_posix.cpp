// The test HTTP server's POSIX side: the TLS server over OpenSSL, the listen queue and the raw
// responder over BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "testkit/http_server.h"
#include "testkit/http_server_system.h"

namespace corvane::testkit {

namespace detail {

// The server library listens with a backlog of 5, so a burst of connections beyond that waits for
// SYN retransmits (a second or more) and a concurrency test measures the kernel, not the client.
// Listening again on the same socket widens the queue; the socket is found by its port.
void widen_listen_backlog(std::uint16_t port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) continue;
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening)
      ::listen(fd, 1024);
  }
}

// A throw-away key and certificate for 127.0.0.1, signed by itself: no client should trust it.
std::pair<X509 *, EVP_PKEY *> self_signed_certificate() {
  EVP_PKEY *key = EVP_RSA_gen(2048);
  X509 *cert = X509_new();
  if (!key || !cert) throw std::runtime_error("test server: cannot make a key");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME *name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("test server: sign");
  return {cert, key};
}

std::unique_ptr<httplib::Server> make_http_server(bool tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  auto [cert, key] = self_signed_certificate();
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

} // namespace detail

RawResponder::RawResponder(std::string reply) : reply_(std::move(reply)) {
  listen_socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int wake[2] = {-1, -1};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const int listen_fd = static_cast<int>(listen_socket_);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 64) != 0 ||
      ::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0)
    throw std::runtime_error("raw responder: cannot listen on 127.0.0.1");
  wake_[0] = wake[0];
  wake_[1] = wake[1];
  port_ = ntohs(addr.sin_port);
  thread_ = std::make_unique<std::thread>([this] { serve(); });
}

RawResponder::~RawResponder() {
  char c = 0;
  (void)!::write(static_cast<int>(wake_[1]), &c, 1);
  if (thread_ && thread_->joinable()) thread_->join();
  ::close(static_cast<int>(listen_socket_));
  ::close(static_cast<int>(wake_[0]));
  ::close(static_cast<int>(wake_[1]));
}

std::string RawResponder::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawResponder::serve() {
  for (;;) {
    const int listen_fd = static_cast<int>(listen_socket_), wake_fd = static_cast<int>(wake_[0]);
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd one[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(one, 2, 2000) <= 0 || one[1].revents) break;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest(reply_);
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
}

} // namespace corvane::testkit

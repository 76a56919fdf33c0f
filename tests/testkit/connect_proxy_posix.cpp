// The test proxy: a thread per client connection, blocking sockets, and a wake pipe that every
// wait also watches, so that destroying the proxy ends every thread at once.
#include "testkit/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::testkit {

namespace {

// MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that would
// end the whole test process. Empty input counts as sent.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // One send may take only part of the bytes, so the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Splits "host:port" (or "[v6]:port"); `default_port` when none is given.
std::pair<std::string, std::string> split_authority(std::string_view authority,
                                                    std::string_view default_port) {
  std::string_view host = authority, port = default_port;
  // A colon inside brackets belongs to the address, not to a port: "[::1]:8443" splits at its last
  // colon, while in "[::1]" a ']' follows that colon, so the default port stays.
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // The resolver takes an IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

} // namespace

ConnectProxy::ConnectProxy(std::map<std::string, std::string> hosts) : hosts_(std::move(hosts)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still zero, so bind picks a free one and getsockname writes it back into
  // `addr`.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0)
    throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the wake pipe at once.
  acceptor_ = std::make_unique<std::thread>([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  // Nothing reads this byte, so the pipe stays readable and a single write wakes every thread that
  // polls it, now or later.
  [[maybe_unused]] auto n = ::write(wake_pipe_[1], "x", 1);
  // Once the acceptor has ended, no handler can be added, so the list taken below is complete.
  acceptor_->join();
  std::vector<std::thread> handlers;
  {
    // The lock covers only the swap: a handler may still need it to log its request, and joining
    // while holding it would deadlock.
    std::lock_guard lock(mutex_);
    handlers.swap(handlers_);
  }
  for (auto &t : handlers)
    t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

ConnectProxy::ConnectProxy(RefuseAll) : ConnectProxy() { refuse_all_ = true; }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ConnectProxy::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // The descriptor is closed here, whichever way handle() returns, so handle() must not close
    // it.
    handlers_.emplace_back([this, client] {
      handle(client);
      ::close(client);
    });
  }
}

// Returns a connected socket that the caller must close, or -1 when the name does not resolve or
// no address accepts.
int ConnectProxy::connect_to(const std::string &host, const std::string &port) const {
  std::string address = host;
  std::string service = port;
  if (auto it = hosts_.find(host); it != hosts_.end()) {
    address = it->second;
    // "address:port" sends the name's every port to that one port.
    if (auto colon = address.find(':'); colon != std::string::npos) {
      service = address.substr(colon + 1);
      address.resize(colon);
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      // Back to -1, so that the loop tries the next address.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side closes or the proxy is destroyed.
void ConnectProxy::relay(int a, int b) const {
  char buffer[65536];
  while (true) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      // A hangup or an error counts too: recv then reports it, and the relay ends.
      if (!fds[i].revents) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n))))
        return;
    }
  }
}

void ConnectProxy::handle(int client) {
  std::string head;
  char buffer[4096];
  // The head may arrive in pieces. A client that closes before the blank line leaves nothing in
  // the log.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  auto head_end = head.find("\r\n\r\n") + 4;
  // Bytes read past the head, such as the start of a body, must reach the upstream before anything
  // relayed later.
  std::string rest = head.substr(head_end);
  head.resize(head_end);
  std::string line = head.substr(0, head.find("\r\n"));
  {
    // Logged before any answer, so a client that has its response finds its line in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  if (refuse_all_) return;
  auto first_space = line.find(' ');
  auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) {
    send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string method = line.substr(0, first_space);
  std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string version = line.substr(second_space + 1);

  if (method == "CONNECT") {
    auto [host, port] = split_authority(target, "443");
    int upstream = connect_to(host, port);
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        (rest.empty() || send_all(upstream, rest)))
      relay(client, upstream);
    ::close(upstream);
    return;
  }

  // Absolute form: forward the one request in origin form and close after its answer, so that
  // every request on this connection is seen (and logged) here.
  constexpr std::string_view scheme = "http://";
  if (target.substr(0, scheme.size()) != scheme) {
    send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string after = target.substr(scheme.size());
  // "name.test:81/a?b" gives path "/a?b", host "name.test" and port "81"; without a slash the path
  // is "/".
  auto slash = after.find('/');
  std::string path = slash == std::string::npos ? "/" : after.substr(slash);
  auto [host, port] = split_authority(after.substr(0, slash), "80");
  std::string forwarded = method + " " + path + " " + version + "\r\n";
  std::string_view headers(head);
  headers.remove_prefix(line.size() + 2);
  // The last two bytes are the blank line that ends the head.
  while (headers.size() > 2) {
    auto end = headers.find("\r\n");
    std::string_view h = headers.substr(0, end);
    headers.remove_prefix(end + 2);
    std::string lower;
    for (char c : h.substr(0, h.find(':')))
      lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // These are dropped in favour of the one "Connection: close" added below, which has the
    // upstream close after its answer and so ends the relay.
    if (lower == "connection" || lower == "proxy-connection" || lower == "keep-alive") continue;
    forwarded.append(h).append("\r\n");
  }
  forwarded += "Connection: close\r\n\r\n";
  int upstream = connect_to(host, port);
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (send_all(upstream, forwarded + rest)) relay(client, upstream);
  ::close(upstream);
}

} // namespace corvane::testkit

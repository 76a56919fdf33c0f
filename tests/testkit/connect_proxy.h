// An HTTP proxy on 127.0.0.1 for tests: CONNECT tunnels (https) and absolute-form requests (plain
// http), with a log of the request lines it was sent. Names given in `hosts` resolve only here,
// so a request for such a name can only have succeeded through the proxy.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testkit {

class ConnectProxy {
public:
  // `hosts`: name -> IPv4 address (or "address:port", which replaces the port asked for too),
  // looked up before the system resolver.
  explicit ConnectProxy(std::map<std::string, std::string> hosts = {});
  // A proxy that logs every request line and closes the connection without an answer: pointed
  // at by the proxy variables, it shows every request meant for a host other than those the
  // client reaches directly, and lets none of them through.
  struct RefuseAll {};
  explicit ConnectProxy(RefuseAll);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy &) = delete;
  ConnectProxy &operator=(const ConnectProxy &) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const; // "http://127.0.0.1:PORT"
  // Request lines in arrival order, e.g. "CONNECT name.test:443 HTTP/1.1".
  std::vector<std::string> requests() const;

private:
  void accept_loop();
  void handle(int client);
  int connect_to(const std::string &host, const std::string &port) const;
  void relay(int a, int b) const;

  std::map<std::string, std::string> hosts_;
  std::atomic<bool> refuse_all_{false};
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> handlers_;
  std::unique_ptr<std::thread> acceptor_;
  int bridge_id_ = -1; // on Windows, the test bridge's number for the proxy it runs on Linux
};

} // namespace corvane::testkit

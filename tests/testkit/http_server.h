// A real HTTP server on 127.0.0.1 for tests (over cpp-httplib): routes with status, headers,
// body, delays and faults, a request log and a peak-concurrency counter. Each server picks a free
// port, so tests may run in parallel. RawResponder covers what a real HTTP server will not do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testkit {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One request as the server saw it.
struct ServedRequest {
  std::string method; // "GET", "HEAD", ...
  std::string path;   // without the query
  std::string target; // as sent: path and query
  HeaderPairs headers;
  int remote_port = 0; // the client's side of the connection: equal ports, one connection
  std::chrono::steady_clock::time_point arrived;
  std::optional<std::string> header(std::string_view name) const; // case-insensitive
};

struct Reply {
  int status = 200;
  HeaderPairs headers; // "Content-Type" here replaces the default application/octet-stream
  std::string body;
  // Waited before anything is sent. A wait longer than the test is a server that never answers;
  // destroying the server ends it.
  std::chrono::milliseconds delay{0};
  // When set: the head announces the whole body's length, then only this many bytes of the body
  // are sent and the connection is closed.
  std::optional<std::size_t> cut_after;
  // When set: the body goes out in pieces of this many bytes, `trickle_delay` before each, so
  // that a transfer stays in the middle for a while.
  std::optional<std::size_t> trickle_bytes;
  std::chrono::milliseconds trickle_delay{0};
  // When set: the head and this many bytes of the body go out, then nothing more until the
  // server is destroyed (a transfer stalled half way).
  std::optional<std::size_t> stall_after;
  // When set: the body goes out with chunked transfer encoding, without a stated length.
  bool chunked = false;
  // When set: after the body, this piece goes out again and again (chunked), without end, until
  // the client goes away or the server is destroyed.
  std::optional<std::string> repeat;

  static Reply ok(std::string body, std::string content_type = "application/octet-stream");
  // A status with a short text body (the reason phrase).
  static Reply status_only(int status);
  static Reply redirect(std::string location, int status = 302);
  // A body without end.
  static Reply endless(std::string piece, std::string content_type = "application/json");
  // A gzip-encoded body that inflates to zeros without end (a megabyte of them for each kilobyte
  // sent): what a "gzip bomb" does to a client that decodes without a limit, only endlessly.
  static Reply endless_gzip_of_zeros();
};

class HttpServer {
public:
  // `threads` bounds how many connections are served at once.
  explicit HttpServer(int threads = 128);
  // An https server whose certificate is signed by itself (for "verification is on" tests).
  static HttpServer with_self_signed_tls();
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  std::uint16_t port() const;
  std::string base_url() const;                 // "http://127.0.0.1:PORT" (https with TLS)
  std::string url(std::string_view path) const; // base_url() + path

  // Routes match the request path exactly; other paths answer 404. GET and HEAD are served alike
  // (HEAD without the body). A new route for a path replaces the old one.
  void route(const std::string &path, Reply reply);
  // The n-th request of the path gets replies[n] (the last one once the list is used up).
  void route_sequence(const std::string &path, std::vector<Reply> replies);
  void route_handler(const std::string &path, std::function<Reply(const ServedRequest &)> handler);
  // Every path that starts with `prefix` and has no route of its own; the first such prefix
  // given wins.
  void route_prefix(const std::string &prefix, std::function<Reply(const ServedRequest &)> handler);

  // How long a connection may stay silent before its next request, the first one included
  // (1 s unless set; call before the first request). Tests that open many connections on a
  // loaded machine want longer: a client slow to send gets an empty reply, as from no real server.
  void keep_alive_for(std::chrono::seconds seconds);

  std::vector<ServedRequest> requests() const; // in arrival order
  std::size_t request_count() const;
  std::size_t request_count(std::string_view path) const;
  // Most requests being handled at the same moment (from arrival until the reply is sent).
  std::size_t peak_concurrency() const;
  void reset_log(); // clears the log and the peak

  struct Impl;

private:
  HttpServer(int threads, bool tls);
  std::unique_ptr<Impl> impl_;
};

// A bare TCP listener on 127.0.0.1: for each connection it reads the request head, writes
// `reply` verbatim (empty: nothing) and closes. For faults such as a connection dropped before
// any answer, or a malformed answer.
class RawResponder {
public:
  explicit RawResponder(std::string reply);
  ~RawResponder();
  RawResponder(const RawResponder &) = delete;
  RawResponder &operator=(const RawResponder &) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::size_t connection_count() const { return connections_; }

private:
  void serve();
  std::string reply_;
  // The listening socket and the two ends of what wakes the serving thread (a pipe here, the
  // socket's own event on Windows), as the system's handles.
  std::intptr_t listen_socket_ = -1;
  std::intptr_t wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::unique_ptr<std::thread> thread_;
};

// Compressed forms of a body, for Content-Encoding tests.
std::string gzip_compress(std::string_view bytes);
std::string zstd_compress(std::string_view bytes);
std::string brotli_compress(std::string_view bytes);

} // namespace corvane::testkit

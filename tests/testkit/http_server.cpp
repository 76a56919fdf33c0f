// The test HTTP server over cpp-httplib and the compression helpers. What differs between the
// systems (the TLS server, the listen queue, the raw responder) is in http_server_posix.cpp and
// http_server_win32.cpp.
#include "testkit/http_server.h"

#include <brotli/encode.h>
#include <condition_variable>
#include <httplib.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <zlib.h>
#include <zstd.h>

#include "testkit/http_server_system.h"
#include "util/text.h"

namespace corvane::testkit {

namespace {
// The constructor renames the header to this and Impl::handle names it back, so both must use the
// same constant.
constexpr const char *hidden_accept_encoding = "X-Testkit-Accept-Encoding";
}

// The first match wins when a header was sent more than once.
std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto &[k, v] : headers)
    if (util::equals_ignore_ascii_case(k, name)) return v;
  return std::nullopt;
}

Reply Reply::ok(std::string body, std::string content_type) {
  Reply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  r.body = "status " + std::to_string(status);
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The empty first body makes handle start with the repeated piece at once.
Reply Reply::endless(std::string piece, std::string content_type) {
  Reply r = ok({}, std::move(content_type));
  r.repeat = std::move(piece);
  return r;
}

Reply Reply::endless_gzip_of_zeros() {
  // Each piece ends with a full flush: byte-aligned, and owing nothing to the data before it, so
  // the same piece may follow itself for ever.
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  const std::string zeros(1 << 20, '\0');
  auto piece = [&] {
    std::string out(deflateBound(&z, zeros.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // All of the input must be used up in one call, which the room reserved above allows;
    // otherwise the piece would stand for less than its megabyte.
    if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
    out.resize(out.size() - z.avail_out);
    return out;
  };
  Reply r = ok(piece()); // the gzip head and the first megabyte
  // The gzip head is written only once, so this second piece lacks it and can be repeated. The
  // stream is never finished, so no gzip trailer follows.
  r.repeat = piece();
  deflateEnd(&z);
  r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

// The library's worker threads share this state. `mutex` guards the routes, the log and the two
// counters; `stop_mutex` guards only `stopping`, so a reply that waits for the stop does not hold
// up routing or the log.
struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  std::thread thread;
  std::uint16_t port = 0;

  struct Route {
    std::function<Reply(const ServedRequest &)> handler;
  };
  mutable std::mutex mutex;
  std::map<std::string, Route, std::less<>> routes;
  std::vector<std::pair<std::string, Route>> prefix_routes;
  std::vector<ServedRequest> log;
  std::size_t in_flight = 0;
  std::size_t peak = 0;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Runs on a worker thread for each request: it logs the request, finds the handler, waits out
  // the delay and then picks one way to send the body. When a reply sets several of them, the
  // order below decides: cut, stall, trickle, repeat, chunked, and last a plain body.
  void handle(const httplib::Request &req, httplib::Response &res) {
    ServedRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    seen.remote_port = req.remote_port;
    seen.arrived = std::chrono::steady_clock::now();
    for (const auto &[k, v] : req.headers)
      seen.headers.emplace_back(k == hidden_accept_encoding ? "Accept-Encoding" : k, v);

    // The handler is copied under the lock but called after it, so a slow one does not block other
    // requests, and one that calls route or requests does not deadlock.
    std::function<Reply(const ServedRequest &)> handler;
    {
      std::lock_guard lock(mutex);
      // Logged before the handler and the delay, so a test can see a request that is still waiting
      // for its reply; requests without a route are logged too.
      log.push_back(seen);
      ++in_flight;
      peak = std::max(peak, in_flight);
      if (auto it = routes.find(req.path); it != routes.end()) {
        handler = it->second.handler;
      } else {
        for (const auto &[prefix, route] : prefix_routes)
          if (req.path.starts_with(prefix)) {
            handler = route.handler;
            break;
          }
      }
    }
    Reply reply = handler ? handler(seen) : Reply::status_only(404);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(stop_mutex);
      // The stop ends this wait early, so a long delay does not hold up the destructor.
      stop_cv.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    {
      std::lock_guard lock(mutex);
      // The count covers the handler and the delay but not the sending of provider bodies, which
      // the library does after this method returns.
      --in_flight;
    }

    res.status = reply.status;
    std::string content_type = "application/octet-stream";
    for (auto &[k, v] : reply.headers) {
      // The library takes the content type as an argument of its own; setting it as a header too
      // would send it twice.
      if (util::equals_ignore_ascii_case(k, "content-type"))
        content_type = v;
      else
        res.set_header(k, v);
    }
    if (reply.cut_after) {
      // The provider runs after `reply` is gone, so it shares ownership of the body; the branches
      // below do the same.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t cut = std::min(*reply.cut_after, body->size());
      // The full size is announced but not delivered: with a body of 10 bytes and a cut at 4, the
      // client is promised 10 and gets 4.
      res.set_content_provider(body->size(), content_type,
                               [body, cut](size_t, size_t, httplib::DataSink &sink) {
                                 if (cut > 0) sink.write(body->data(), cut);
                                 return false; // closes the connection mid-body
                               });
      return;
    }
    if (reply.stall_after) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t sent = std::min(*reply.stall_after, body->size());
      res.set_content_provider(body->size(), content_type,
                               [this, body, sent](size_t offset, size_t, httplib::DataSink &sink) {
                                 // offset is what has been sent so far. With 10 bytes and a stall
                                 // after 4, the call at offset 0 sends 4 and the call at offset 4
                                 // waits until the server stops.
                                 if (offset < sent)
                                   return sink.write(body->data() + offset, sent - offset);
                                 std::unique_lock lock(stop_mutex);
                                 stop_cv.wait(lock, [&] { return stopping; });
                                 return false;
                               });
      return;
    }
    // A piece of zero bytes would make no progress, so it falls through to the later cases.
    if (reply.trickle_bytes && *reply.trickle_bytes > 0) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      std::size_t piece = *reply.trickle_bytes;
      auto delay = reply.trickle_delay;
      res.set_content_provider(
          body->size(), content_type,
          [this, body, piece, delay](size_t offset, size_t, httplib::DataSink &sink) {
            // The delay comes before each piece, the first included. The lock is released before
            // writing, so a slow client does not hold it. With 10 bytes in pieces of 4, the writes
            // are 4, 4 and 2.
            std::unique_lock lock(stop_mutex);
            if (stop_cv.wait_for(lock, delay, [&] { return stopping; })) return false;
            lock.unlock();
            std::size_t n = std::min(piece, body->size() - offset);
            return sink.write(body->data() + offset, n);
          });
      return;
    }
    if (reply.repeat) {
      auto head = std::make_shared<std::string>(std::move(reply.body));
      auto piece = std::make_shared<std::string>(std::move(*reply.repeat));
      // A body without end has no length to announce, so it goes out chunked. sink.done is not
      // called: it ends when the client leaves or the server stops.
      res.set_chunked_content_provider(content_type,
                                       [this, head, piece](size_t offset, httplib::DataSink &sink) {
                                         {
                                           std::lock_guard lock(stop_mutex);
                                           if (stopping) return false;
                                         }
                                         // Only the first call has offset 0, so the head goes out
                                         // once and pieces follow.
                                         if (offset == 0 && !head->empty())
                                           return sink.write(head->data(), head->size());
                                         return sink.write(piece->data(), piece->size());
                                       });
      return;
    }
    if (reply.chunked) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          content_type, [body](size_t offset, httplib::DataSink &sink) {
            if (offset < body->size()) {
              // 20000 bytes go out as 16384 and then 3616; the next call finds nothing left and
              // ends the body.
              std::size_t n = std::min<std::size_t>(16384, body->size() - offset);
              return sink.write(body->data() + offset, n);
            }
            sink.done();
            return true;
          });
      return;
    }
    res.set_content(std::move(reply.body), content_type);
  }
};

HttpServer::HttpServer(int threads) : HttpServer(threads, false) {}

// The new server is built directly in the caller's object, without a move; this matters because
// the handlers and the thread hold its `this`.
HttpServer HttpServer::with_self_signed_tls() { return HttpServer(128, true); }

HttpServer::HttpServer(int threads, bool tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->server = detail::make_http_server(tls);
  auto &s = *impl_->server;
  // The library gives each connection a worker for as long as it stays open, so `threads` bounds
  // how many clients are served at once. The library owns and deletes the pool.
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(1); // short, so a server ends soon after its last client
  // The server library would compress bodies on its own when the client accepts it; tests need
  // the bytes exactly as the route gives them, so the offer is renamed before routing (and named
  // back in the log). The request object belongs to the library's connection loop and is not
  // const there.
  s.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
    auto &headers = const_cast<httplib::Request &>(req).headers;
    // The keys of the header map are const, so a renamed copy is built and swapped in.
    httplib::Headers renamed;
    for (auto &[k, v] : headers)
      renamed.emplace(
          util::equals_ignore_ascii_case(k, "accept-encoding") ? hidden_accept_encoding : k, v);
    headers.swap(renamed);
    // Unhandled lets the request go on to the route below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // One pattern catches every path, and handle looks it up itself under the lock, so tests can add
  // routes while the server runs.
  s.Get(".*",
        [this](const httplib::Request &req, httplib::Response &res) { impl_->handle(req, res); });
  // Binding happens before the thread starts, so the port is known here and a failure is thrown to
  // the caller.
  int port = s.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("test server: no free port on 127.0.0.1");
  impl_->port = static_cast<std::uint16_t>(port);
  detail::widen_listen_backlog(impl_->port);
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // Waits for the accept loop, so that neither a first request nor an early destructor meets a
  // server that is not yet running.
  while (!impl_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  {
    // The flag is set and announced before the server stops: workers that sit in a delay, a stall
    // or a trickle must wake first, or the join below would wait for them.
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void HttpServer::keep_alive_for(std::chrono::seconds seconds) {
  impl_->server->set_keep_alive_timeout(seconds.count());
}

std::uint16_t HttpServer::port() const { return impl_->port; }
std::string HttpServer::base_url() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}
// The path is appended as it is, so it must begin with a slash.
std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpServer::route(const std::string &path, Reply reply) {
  // Each request gets its own copy of the reply, because handle moves the body out of it.
  route_handler(path, [reply = std::move(reply)](const ServedRequest &) { return reply; });
}

void HttpServer::route_sequence(const std::string &path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("route_sequence needs a reply");
  auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
  // handle copies the handler for each request, so the counter is shared between the copies; held
  // by value, it would start at 0 each time. With the replies 503 and 200, the first request gets
  // 503 and all later ones 200.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  route_handler(path, [shared, next](const ServedRequest &) {
    std::size_t n = next->fetch_add(1);
    return (*shared)[std::min(n, shared->size() - 1)];
  });
}

void HttpServer::route_handler(const std::string &path,
                               std::function<Reply(const ServedRequest &)> handler) {
  std::lock_guard lock(impl_->mutex);
  // A second route for the same path replaces the first; requests already being handled keep their
  // copy of the old one.
  impl_->routes[path] = Impl::Route{std::move(handler)};
}

void HttpServer::route_prefix(const std::string &prefix,
                              std::function<Reply(const ServedRequest &)> handler) {
  std::lock_guard lock(impl_->mutex);
  // Prefixes are tried in the order they were added, after the exact paths, so a longer prefix
  // must be added before a shorter one that also matches.
  impl_->prefix_routes.emplace_back(prefix, Impl::Route{std::move(handler)});
}

std::vector<ServedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

std::size_t HttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // The path must match exactly and does not include a query string.
  for (const auto &r : impl_->log)
    n += r.path == path;
  return n;
}

std::size_t HttpServer::peak_concurrency() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

void HttpServer::reset_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Requests still in flight stay counted: with two of them waiting, the peak starts again at 2,
  // not 0.
  impl_->peak = impl_->in_flight;
}

// ---------------------------------------------------------------------------------------------

std::string gzip_compress(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the output has room for the worst case. The result is checked only
  // after deflateEnd, so the stream is released on failure too.
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string zstd_compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  // zstd returns either the size or an error code in the same value, so it has to be tested before
  // it is used as a length.
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  // Holds the room available going in and the compressed length coming out.
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()), &size,
                             reinterpret_cast<uint8_t *>(out.data())))
    throw std::runtime_error("brotli");
  out.resize(size);
  return out;
}

} // namespace corvane::testkit

// The HTTP client: one libcurl multi handle driven by its own thread, shared by every request of
// the process (connection reuse, HTTP/2 multiplexing, decoded bodies, redirects, time limits).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_error.h"

namespace corvane::net {

struct Header {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<Header>;

enum class Method { get, head };

// The most decoded bytes of a body held in memory (a request without a sink), far above any real
// document (a manifest is about 0.3 MB, an asset index under 1 MB): only a hostile or broken
// answer (an endless body, a gzip bomb) reaches it.
inline constexpr std::size_t document_body_limit = std::size_t{64} << 20;
// The same for an installer held in memory until its checksum is checked (about 10 MB).
inline constexpr std::size_t installer_body_limit = std::size_t{256} << 20;

struct HttpRequest {
  Method method = Method::get;
  std::string url;
  // Sent as given. A request that names its own Accept-Encoding gets its body undecoded.
  HeaderList headers;
  // The address goes through the endpoints mapping (net/endpoints), and to its second source
  // when the first fails before its body; false sends it exactly as given, to that one source.
  bool map_address = true;
  // A body held in memory that grows past this fails as a wrong answer of its source: the
  // transfer stops there, and the address's second source is asked once.
  std::size_t body_limit = document_body_limit;
  // A document that the rest waits for (a manifest, a version document, an asset index): it goes
  // ahead of every request still waiting and, over HTTP/2, before the bulk bodies of its
  // connection, so that its round trip costs what it does on an idle link.
  bool urgent = false;
};

// Status and headers of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  HeaderList headers; // in arrival order, names as sent
  std::string url;    // the address that answered, after redirects
  // The answer came from the address's second source (net/endpoints), after the first failed.
  bool second_source = false;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

struct HttpResponse : ResponseHead {
  std::string body; // decoded; empty for a body streamed to a sink

  // The body as UTF-8 text, decoded with the charset that Content-Type names (UTF-8 when it names
  // none or one this client does not know); ill-formed bytes become U+FFFD.
  std::string text() const;
};

// Receives a streamed body. Both run on the client's thread and should not block for long;
// returning false stops the transfer, which then ends with the `aborted` error.
struct BodySink {
  // Once, with the final response's head, before any body byte (also for an empty body).
  std::function<bool(const ResponseHead &)> on_head;
  // Each decoded chunk, in order.
  std::function<bool(std::string_view chunk)> on_data;
};

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{5000};
  // From sending until the last byte of the body has been read.
  std::chrono::milliseconds total_timeout{60000};
  // For long downloads: when set, total_timeout is not applied, and a transfer fails (timeout)
  // only when no byte at all arrives for this long.
  std::optional<std::chrono::seconds> stall_timeout;
  long max_redirects = 10;
  long max_idle_connections = 100;
  std::chrono::seconds idle_connection_timeout{90};
  std::chrono::seconds tcp_keepalive{60};
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient;

// A request in flight: wait for it, poll it or cancel it. Dropping the handle does not cancel.
class PendingRequest {
public:
  PendingRequest() = default;
  bool valid() const { return state_ != nullptr; }
  bool ready() const;
  // Waits for the end and returns (a copy of) the result.
  HttpResult get();
  // Waits for the end and moves the result out: call it once, instead of get().
  HttpResult take();
  // True when the request ended within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Ends the request promptly with the `cancelled` error (no effect once it has ended).
  void cancel();

  struct State;

private:
  friend class HttpClient;
  explicit PendingRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class HttpClient {
public:
  // Fails only when libcurl cannot give a multi handle or the client thread cannot start. The
  // certificate authorities named by the environment (net/ca_trust) are read here; when they
  // cannot be, every request of this client fails with that cause.
  static std::expected<std::unique_ptr<HttpClient>, std::string>
  create(HttpClientSettings settings = {});
  // A client that fails every request with `cause` (the connect kind), before any other check.
  static std::unique_ptr<HttpClient> refusing(HttpClientSettings settings, std::string cause);
  ~HttpClient(); // cancels what is still in flight
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // Starts a request. With a sink, the body goes to it and the result's body stays empty.
  // `on_done`, when given, runs once the result is ready: on the client's thread, or at once on
  // the calling thread when the request is refused before it starts. It must not block.
  PendingRequest start(HttpRequest request, std::optional<BodySink> sink = std::nullopt,
                       std::function<void()> on_done = {});

  // Blocking forms; a stop request cancels the request.
  HttpResult send(HttpRequest request, std::stop_token stop = {});
  HttpResult stream(HttpRequest request, BodySink sink, std::stop_token stop = {});
  HttpResult get(std::string url, std::stop_token stop = {});
  HttpResult head(std::string url, std::stop_token stop = {});

  const HttpClientSettings &settings() const { return settings_; }

  struct Impl;

private:
  explicit HttpClient(HttpClientSettings settings);
  HttpClientSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// A GET of a document under the address mapping whose answer counts only when `accept` takes
// it (its checksum matches, its body reads as the document): one that does not goes to the
// address's second source once, as a refused or unreachable first source does. The result is
// the last source's answer or error, for the caller's own checks and messages. The requests are
// urgent: what a document names waits for it.
HttpResult get_document(HttpClient &client, std::string url,
                        const std::function<bool(const HttpResponse &)> &accept,
                        std::stop_token stop = {});

// How long a download may go without a byte before it fails: 30 s, or the whole seconds (1 to
// 3600) of CORVANE_DOWNLOAD_STALL_SECONDS when that is set, so a test can stall a link briefly.
std::chrono::seconds download_stall_limit();

// The settings of get_library_http_client: the defaults, but the stall limit instead of the
// whole-request limit, so a large file on a slow link is never cut off.
HttpClientSettings library_client_settings();

// The process's one client with those settings, built on first use; it lives until the process
// ends. If it cannot be built (libcurl cannot be loaded), every request it is given fails with
// that cause.
HttpClient &get_library_http_client();

// Builds that client ahead of its first use, beside other work.
void prepare_library_http_client();

} // namespace corvane::net

// The HTTP client over libcurl: requests are handed to one thread that drives a multi handle, so
// connections, TLS sessions and DNS answers are shared by every request of the process.
#include "net/http_client.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "net/ca_trust.h"
#include "net/curl_api.h"
#include "net/endpoints.h"
#include "net/url.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "util/console.h"
#include "util/text.h"

namespace corvane::net {

namespace {

const CurlApi &lib() { return loaded_curl_api(); }

constexpr const char *default_accept_encoding = "zstd,gzip,br";

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes)
    platform::append_utf8(out, c);
  return out;
}

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string charset_of(std::string_view content_type) {
  std::string lower = util::to_lower_ascii(content_type);
  std::string_view rest(lower);
  while (true) {
    auto semi = rest.find(';');
    if (semi == std::string_view::npos) return {};
    rest.remove_prefix(semi + 1);
    auto param = trim_ows(rest.substr(0, rest.find(';')));
    if (param.starts_with("charset=")) {
      auto value = trim_ows(param.substr(8));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
}

} // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto &h : headers)
    if (util::equals_ignore_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string HttpResponse::text() const {
  std::string charset = charset_of(header("Content-Type").value_or(""));
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1" || charset == "l1")
    return latin1_to_utf8(body);
  return platform::decode_utf8_lossy(body);
}

// ---------------------------------------------------------------------------------------------

struct Core;

struct PendingRequest::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<HttpResult> result;
  std::atomic<bool> cancel_requested{false};
  std::weak_ptr<Core> core;
};

namespace {

// Scheme and authority of an address, lower-cased: the requests that share a server's limits.
std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  auto start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto end = url.find_first_of("/?#", start);
  return util::to_lower_ascii(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

// The statuses of a source that is refusing or broken, after which the other source is asked.
bool is_source_failure(int status) { return status == 403 || status == 404 || status >= 500; }

// One request on the client thread. Everything here but `state` is touched only by that thread.
struct Transfer {
  std::shared_ptr<PendingRequest::State> state;
  HttpRequest request;
  std::optional<BodySink> sink;
  std::function<void()> on_done;
  CURL *easy = nullptr;
  curl_slist *header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ResponseHead head;    // of the header block being read, then of the final response
  std::string location; // Location of the current block
  bool head_delivered = false;
  bool sink_stopped = false;
  std::string blocked_redirect; // why a redirect target was refused, if it was
  std::string body;
  bool over_limit = false; // the in-memory body grew past the request's limit
  // The stall limit: when a byte last moved, and whether the limit ended the transfer.
  std::optional<std::chrono::seconds> stall_limit;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t moved = -1;
  bool stalled = false;
  // The second source of the address, and whether the first answered with a status that sends
  // the request there (its head and body are then not the caller's).
  std::optional<std::string> fallback;
  bool switch_source = false;
  bool on_second_source = false;
  std::string host; // of the address asked (host_of), whose limits the transfer counts against
  struct Core *core = nullptr;
  // The connection it was given, once libcurl is about to send it there.
  std::optional<curl_socket_t> connection;
  bool new_connection = false; // it opens its host's next connection

  ~Transfer() {
    if (easy) lib().easy_cleanup(easy);
    if (header_list) lib().slist_free_all(header_list);
  }

  // Hands the head to the sink once; false when the sink refuses the response.
  bool deliver_head() {
    if (head_delivered) return !sink_stopped;
    head_delivered = true;
    char *effective = nullptr;
    if (lib().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
      head.url = effective;
    if (head.status == 0) {
      long code = 0;
      lib().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      head.status = static_cast<int>(code);
    }
    head.second_source = on_second_source;
    if (fallback && is_source_failure(head.status)) {
      switch_source = true;
      sink_stopped = true;
      return false;
    }
    if (sink && sink->on_head && !sink->on_head(head)) sink_stopped = true;
    return !sink_stopped;
  }
};

size_t on_header_line(char *buffer, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t length = size * count;
  if (t->head_delivered) return length; // trailers: the head is already out
  std::string_view line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);

  if (line.starts_with("HTTP/")) { // a new response: interim, redirect or final
    t->head.headers.clear();
    t->location.clear();
    t->head.status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->head.status = code;
    }
    return length;
  }
  if (line.empty()) { // end of one header block
    if (t->head.status >= 300 && t->head.status <= 399 && !t->location.empty()) {
      // libcurl follows this redirect next; refuse targets the client may not fetch before any
      // connection to them is made.
      char *effective = nullptr;
      lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
      auto target = resolve_url(effective ? effective : t->request.url, t->location);
      if (target) {
        if (auto allowed = check_url_allowed(*target); !allowed) {
          t->blocked_redirect = allowed.error() + " (" + *target + ")";
          return 0;
        }
      }
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
    t->head.headers.back().value += ' ';
    t->head.headers.back().value += trim_ows(line);
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  Header h{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))};
  if (util::equals_ignore_ascii_case(h.name, "location")) t->location = h.value;
  t->head.headers.push_back(std::move(h));
  return length;
}

// A body held in memory is counted as its decoded bytes arrive, so that an endless answer or one
// that inflates without end stops at the limit instead of exhausting memory.
bool body_fits(const Transfer &t, size_t more) {
  return more <= t.request.body_limit && t.body.size() <= t.request.body_limit - more;
}

std::string over_limit_text(size_t limit) {
  constexpr size_t mib = size_t{1} << 20;
  const std::string amount =
      limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
  return "response body over " + amount + ", refused";
}

size_t on_body_data(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t length = size * count;
  if (!t->deliver_head()) return 0;
  if (t->sink) {
    if (t->sink->on_data && !t->sink->on_data(std::string_view(data, length))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    if (!body_fits(*t, length)) {
      t->over_limit = true;
      return 0;
    }
    t->body.append(data, length);
  }
  return length;
}

// libcurl's own low-speed check averages over several seconds, so a few bytes before a stall
// would hold it off: the limit is measured here from the last byte that moved.
int on_transfer_progress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto *t = static_cast<Transfer *>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->last_moved = now;
    return 0;
  }
  if (t->stall_limit && now - t->last_moved >= *t->stall_limit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

HttpError error_for(const Transfer &t, CURLcode rc) {
  HttpError e;
  e.url = t.request.url;
  e.detail = t.error_buffer[0] ? std::string(t.error_buffer) : lib().easy_strerror(rc);
  if (t.over_limit) {
    e.kind = HttpErrorKind::body;
    e.detail = over_limit_text(t.request.body_limit);
  } else if (t.stalled) {
    e.kind = HttpErrorKind::timeout;
    e.detail = "no data received for " + std::to_string(t.stall_limit->count()) + " s";
  } else if (t.sink_stopped) {
    e.kind = HttpErrorKind::aborted;
    e.detail.clear();
  } else if (!t.blocked_redirect.empty()) {
    e.kind = HttpErrorKind::redirect;
    e.detail = t.blocked_redirect;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    e.kind = HttpErrorKind::timeout;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
    e.kind = HttpErrorKind::redirect;
  } else if (rc == CURLE_BAD_CONTENT_ENCODING) {
    e.kind = HttpErrorKind::decode;
  } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    e.kind = HttpErrorKind::invalid_url;
  } else if (t.head_delivered || rc == CURLE_PARTIAL_FILE) {
    e.kind = HttpErrorKind::body;
  } else {
    e.kind = HttpErrorKind::connect;
  }
  return e;
}

// The source could not be reached or did not answer before its body began.
bool unreachable(const Transfer &t, CURLcode rc) {
  if (rc == CURLE_OK || t.head_delivered) return false;
  auto kind = error_for(t, rc).kind;
  return kind == HttpErrorKind::connect || kind == HttpErrorKind::timeout;
}

void settle(const std::shared_ptr<PendingRequest::State> &state, HttpResult result) {
  {
    std::lock_guard lock(state->mutex);
    if (state->done) return;
    state->result = std::move(result);
    state->done = true;
  }
  state->cv.notify_all();
}

HttpError cancelled_error(const std::string &url) {
  return HttpError{HttpErrorKind::cancelled, url, {}};
}

} // namespace

// libcurl's word that a request is about to go out on its connection.
int on_request_placed(void *user, char *, char *, int, int);

// The multi handle and its thread.
struct Core {
  HttpClientSettings settings;
  // Read once when the client is built; an error refuses every request.
  std::expected<CaTrust, std::string> ca_trust;
  // Set when the client could not be built: every request fails with it, before any check.
  std::optional<std::string> unusable;
  CURLM *multi = nullptr;
  std::thread thread;

  std::mutex queue_mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::shared_ptr<PendingRequest::State>> cancels;
  bool stopping = false;

  std::unordered_map<CURL *, std::unique_ptr<Transfer>> active;
  // Requests not yet started, in arrival order: urgent ones first, then those beyond the preset's
  // limit on transfers at once or their host's limit.
  std::deque<std::unique_ptr<Transfer>> waiting_urgent;
  std::deque<std::unique_ptr<Transfer>> waiting;
  // What one host gets at once. Until a host has answered over HTTP/2 its requests are held to
  // its connections, as over HTTP/1.1 each needs one of its own.
  HostLimits host_caps{};
  struct Host {
    std::size_t active = 0;
    bool multiplexed = false;
    std::size_t unplaced = 0; // started, not yet given a connection
    // Its connections that carry requests of it, with how many each.
    std::unordered_map<curl_socket_t, std::size_t> connections;
  };
  std::unordered_map<std::string, Host> hosts;
  // Streams that libcurl puts on one HTTP/2 connection (fewer when the server says so).
  static constexpr std::size_t streams_per_connection = 100;

  ~Core() {
    if (multi) lib().multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(queue_mutex);
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      auto url = t->request.url;
      finish(std::move(t), std::unexpected(cancelled_error(url)));
    } else {
      lib().multi_wakeup(multi);
    }
  }

  void cancel(std::shared_ptr<PendingRequest::State> state) {
    {
      std::lock_guard lock(queue_mutex);
      cancels.push_back(std::move(state));
    }
    if (multi) lib().multi_wakeup(multi);
  }

  void stop() {
    {
      std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    if (multi) lib().multi_wakeup(multi);
    if (thread.joinable()) thread.join();
  }

  // Ends a transfer: the sink is released before the result is published, so that nothing of
  // the caller's is touched once the caller has its answer.
  static void finish(std::unique_ptr<Transfer> t, HttpResult result) {
    auto state = std::move(t->state);
    auto on_done = std::move(t->on_done);
    t.reset();
    settle(state, std::move(result));
    if (on_done) on_done();
  }

  // The same authorities for the server and for an https proxy. The bundle outlives every
  // transfer (it is the core's), so libcurl need not copy it into the handle.
  void apply_ca_trust(CURL *e) {
    const CaTrust &trust = *ca_trust;
    if (trust.ca_file) {
      lib().easy_setopt(e, CURLOPT_CAINFO, trust.ca_file->c_str());
      lib().easy_setopt(e, CURLOPT_PROXY_CAINFO, trust.ca_file->c_str());
    }
    if (trust.bundle_pem) {
      curl_blob blob{const_cast<char *>(trust.bundle_pem->data()), trust.bundle_pem->size(),
                     CURL_BLOB_NOCOPY};
      lib().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      lib().easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }
    if (trust.ca_path) {
      lib().easy_setopt(e, CURLOPT_CAPATH, trust.ca_path->c_str());
      lib().easy_setopt(e, CURLOPT_PROXY_CAPATH, trust.ca_path->c_str());
    }
  }

  bool configure(Transfer &t) {
    CURL *e = lib().easy_init();
    if (!e) return false;
    t.easy = e;
    lib().easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    lib().easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
    lib().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(settings.connect_timeout.count()));
    if (settings.stall_timeout) {
      t.stall_limit = settings.stall_timeout;
      t.last_moved = std::chrono::steady_clock::now();
      lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
      lib().easy_setopt(e, CURLOPT_XFERINFODATA, &t);
      lib().easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
      lib().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      lib().easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                        static_cast<long>(settings.stall_timeout->count()));
    } else {
      lib().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    }
    lib().easy_setopt(e, CURLOPT_MAXAGE_CONN,
                      static_cast<long>(settings.idle_connection_timeout.count()));
    lib().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    lib().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
    lib().easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    lib().easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS, wait for a connection that may multiplex rather than open one per request.
    if (util::to_lower_ascii(t.request.url.substr(0, 8)) == "https://")
      lib().easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    if (t.new_connection) lib().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (t.request.urgent) {
      // Connections of their own, which they share with one another and never with the bulk:
      // libcurl reuses a TLS connection only for requests of the same TLS settings, and these
      // name the lowest version they accept (1.2, which every server here speaks) where the
      // others leave it to the library. A server's buffers full of bulk bodies then hold up no
      // document. Over plain HTTP/1.1 every request has its connection anyway. Should one be
      // shared after all, the highest weight (the default is 16) has its frames sent first.
      lib().easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      lib().easy_setopt(e, CURLOPT_STREAM_WEIGHT, 256L);
    }
    t.core = this;
    lib().easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_request_placed);
    lib().easy_setopt(e, CURLOPT_PREREQDATA, &t);
    lib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    apply_ca_trust(e);
    lib().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    lib().easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
    lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
    lib().easy_setopt(e, CURLOPT_HEADERDATA, &t);
    lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_data);
    lib().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (t.request.method == Method::head) lib().easy_setopt(e, CURLOPT_NOBODY, 1L);

    bool own_encoding = false;
    for (const auto &h : t.request.headers) {
      if (util::equals_ignore_ascii_case(h.name, "accept-encoding")) own_encoding = true;
      std::string line = h.name + ": " + h.value;
      if (h.value.empty()) line = h.name + ";"; // libcurl's form for a header with no value
      t.header_list = lib().slist_append(t.header_list, line.c_str());
    }
    if (t.header_list) lib().easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    if (!own_encoding) lib().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, default_accept_encoding);
    return true;
  }

  // Takes a started transfer off the multi handle and out of its host's counts.
  std::unique_ptr<Transfer>
  detach(std::unordered_map<CURL *, std::unique_ptr<Transfer>>::iterator it) {
    auto t = std::move(it->second);
    active.erase(it);
    lib().multi_remove_handle(multi, t->easy);
    if (t->request.urgent) return t; // never counted against its host
    Host &host = hosts[t->host];
    --host.active;
    if (!t->connection) {
      --host.unplaced;
    } else if (auto c = host.connections.find(*t->connection);
               c != host.connections.end() && --c->second == 0) {
      host.connections.erase(c);
    }
    t->connection.reset();
    return t;
  }

  // libcurl is about to send the request on its connection.
  void placed(Transfer &t) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (t.request.urgent || t.connection ||
        lib().easy_getinfo(t.easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD)
      return;
    Host &host = hosts[t.host];
    --host.unplaced;
    ++host.connections[socket];
    t.connection = socket;
  }

  void complete(CURL *easy, CURLcode rc) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    auto t = detach(it);
    if (rc == CURLE_OK) {
      // A host that multiplexes takes its requests as streams (host_takes_another).
      long version = 0;
      if (lib().easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
        hosts[t->host].multiplexed =
            version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
    }
    if (rc == CURLE_OK && !t->deliver_head()) rc = CURLE_WRITE_ERROR; // refused an empty body
    // A body over its limit is a wrong answer of that source, as a refusal is: nothing of it has
    // reached the caller.
    if (t->fallback && !t->state->cancel_requested &&
        (t->switch_source || t->over_limit || unreachable(*t, rc))) {
      restart_at_fallback(std::move(t), rc);
      return;
    }
    if (rc != CURLE_OK) {
      auto error = error_for(*t, rc);
      finish(std::move(t), std::unexpected(std::move(error)));
      return;
    }
    HttpResponse response;
    static_cast<ResponseHead &>(response) = std::move(t->head);
    response.second_source = t->on_second_source;
    response.body = std::move(t->body);
    finish(std::move(t), std::move(response));
  }

  // Sends a request whose first source failed before its body to its second source, once.
  void restart_at_fallback(std::unique_ptr<Transfer> t, CURLcode rc) {
    std::string url = std::move(*t->fallback);
    t->fallback.reset();
    if (!check_url_allowed(url)) {
      auto error = error_for(*t, rc);
      finish(std::move(t), std::unexpected(std::move(error)));
      return;
    }
    lib().easy_cleanup(std::exchange(t->easy, nullptr));
    if (t->header_list) lib().slist_free_all(std::exchange(t->header_list, nullptr));
    t->error_buffer[0] = 0;
    t->head = ResponseHead{};
    t->location.clear();
    t->head_delivered = false;
    t->sink_stopped = false;
    t->switch_source = false;
    t->blocked_redirect.clear();
    t->body = std::string(); // what the first source sent may be large: let it go now
    t->over_limit = false;
    // The first source's stall is not the second's: its error names what failed there.
    t->stalled = false;
    t->moved = -1;
    t->on_second_source = true;
    t->request.url = std::move(url);
    t->host = host_of(t->request.url);
    t->new_connection = false;
    begin(t);
  }

  // Starts a request on the multi handle; false when it was finished with an error instead.
  bool begin(std::unique_ptr<Transfer> &t) {
    if (!configure(*t)) {
      auto url = t->request.url;
      finish(std::move(t), std::unexpected(HttpError{HttpErrorKind::connect, url,
                                                     "could not create a transfer"}));
      return false;
    }
    CURL *easy = t->easy;
    if (lib().multi_add_handle(multi, easy) != CURLM_OK) {
      auto url = t->request.url;
      finish(std::move(t), std::unexpected(HttpError{HttpErrorKind::connect, url,
                                                     "could not start the transfer"}));
      return false;
    }
    if (!t->request.urgent) {
      Host &host = hosts[t->host];
      ++host.active;
      ++host.unplaced;
    }
    active.emplace(easy, std::move(t));
    return true;
  }

  // Whether a host takes another request now. Over HTTP/1.1 a request per connection. Over
  // HTTP/2 as many as its connections' streams take, and then one more, which opens the next
  // connection (`opens`), once every request started before it has its own: so the requests in
  // flight are spread over a connection per 100 of them, and a loss on one holds up only its
  // share.
  bool host_takes_another(const Host &host, bool &opens) const {
    opens = false;
    if (!host.multiplexed) return host.active < host_caps.connections;
    if (host.active >= host_caps.requests) return false;
    if (host.active < streams_per_connection * std::max<std::size_t>(host.connections.size(), 1))
      return true;
    opens = true;
    return host.unplaced == 0 && host.connections.size() < host_caps.connections;
  }

  // A mirror that limits its clients gets at most its number of transfers at once from this
  // client, whichever part of the launcher asks, and no host more than its limits; the rest
  // wait their turn here. Urgent requests go first and are not held to their host's limits nor
  // counted against them: they are few, what they fetch is what the bulk waits for, and their
  // connections are their own.
  void admit() {
    if (waiting.empty() && waiting_urgent.empty()) return;
    const std::size_t limit = download_concurrency(std::numeric_limits<std::size_t>::max());
    while (!waiting_urgent.empty() && active.size() < limit) {
      auto t = std::move(waiting_urgent.front());
      waiting_urgent.pop_front();
      begin(t);
    }
    for (auto it = waiting.begin(); it != waiting.end() && active.size() < limit;) {
      const auto host = hosts.find((*it)->host);
      bool opens = false;
      if (host != hosts.end() && !host_takes_another(host->second, opens)) {
        ++it;
        continue;
      }
      auto t = std::move(*it);
      it = waiting.erase(it);
      t->new_connection = opens;
      begin(t);
    }
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::vector<std::shared_ptr<PendingRequest::State>> to_cancel;
      bool stop_now;
      {
        std::lock_guard lock(queue_mutex);
        fresh.swap(incoming);
        to_cancel.swap(cancels);
        stop_now = stopping;
      }
      for (auto &t : fresh) {
        if (stop_now || t->state->cancel_requested) {
          auto url = t->request.url;
          finish(std::move(t), std::unexpected(cancelled_error(url)));
          continue;
        }
        (t->request.urgent ? waiting_urgent : waiting).push_back(std::move(t));
      }
      for (auto &state : to_cancel) {
        bool found = false;
        for (auto it = active.begin(); it != active.end(); ++it) {
          if (it->second->state != state) continue;
          auto t = detach(it);
          auto url = t->request.url;
          finish(std::move(t), std::unexpected(cancelled_error(url)));
          found = true;
          break;
        }
        for (auto *queue : {&waiting_urgent, &waiting}) {
          for (auto it = queue->begin(); !found && it != queue->end(); ++it) {
            if ((*it)->state != state) continue;
            auto t = std::move(*it);
            queue->erase(it);
            auto url = t->request.url;
            finish(std::move(t), std::unexpected(cancelled_error(url)));
            found = true;
            break;
          }
        }
      }
      if (stop_now) {
        while (!active.empty()) {
          auto t = detach(active.begin());
          auto url = t->request.url;
          finish(std::move(t), std::unexpected(cancelled_error(url)));
        }
        for (auto *queue : {&waiting_urgent, &waiting}) {
          for (auto &t : *queue) {
            auto url = t->request.url;
            finish(std::move(t), std::unexpected(cancelled_error(url)));
          }
          queue->clear();
        }
        return;
      }
      admit();

      int running = 0;
      lib().multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg *msg = lib().multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
      admit();
      lib().multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

int on_request_placed(void *user, char *, char *, int, int) {
  auto *t = static_cast<Transfer *>(user);
  t->core->placed(*t);
  return CURL_PREREQFUNC_OK;
}

struct HttpClient::Impl {
  std::shared_ptr<Core> core;
};

// ---------------------------------------------------------------------------------------------

bool PendingRequest::ready() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

bool PendingRequest::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

HttpResult PendingRequest::get() {
  if (!state_) return std::unexpected(HttpError{HttpErrorKind::cancelled, {}, "no request"});
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done; });
  return *state_->result;
}

HttpResult PendingRequest::take() {
  if (!state_) return std::unexpected(HttpError{HttpErrorKind::cancelled, {}, "no request"});
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done; });
  return std::move(*state_->result);
}

void PendingRequest::cancel() {
  if (!state_) return;
  state_->cancel_requested = true;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->done) return;
  }
  if (auto core = state_->core.lock()) core->cancel(state_);
}

// ---------------------------------------------------------------------------------------------

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(settings), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() {
  if (impl_ && impl_->core) impl_->core->stop();
}

std::expected<std::unique_ptr<HttpClient>, std::string>
HttpClient::create(HttpClientSettings settings) {
  if (auto api = curl_api(); !api) return std::unexpected(api.error());
  static std::once_flag global_once;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_once, [] { global_rc = lib().global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) return std::unexpected(std::string(lib().easy_strerror(global_rc)));

  auto core = std::make_shared<Core>();
  core->settings = settings;
  core->ca_trust = ca_trust_from_environment();
  core->multi = lib().multi_init();
  if (!core->multi) return std::unexpected(std::string("curl_multi_init failed"));
  lib().multi_setopt(core->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  lib().multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, settings.max_idle_connections);
  core->host_caps = host_limits();
  lib().multi_setopt(core->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                     static_cast<long>(core->host_caps.connections));
  lib().multi_setopt(core->multi, CURLMOPT_MAX_CONCURRENT_STREAMS,
                     static_cast<long>(Core::streams_per_connection));
  try {
    core->thread = std::thread([c = core.get()] { c->run(); });
  } catch (const std::system_error &e) {
    return std::unexpected(std::string(e.what()));
  }
  std::unique_ptr<HttpClient> client(new HttpClient(settings));
  client->impl_->core = std::move(core);
  return client;
}

PendingRequest HttpClient::start(HttpRequest request, std::optional<BodySink> sink,
                                 std::function<void()> on_done) {
  auto state = std::make_shared<PendingRequest::State>();
  state->core = impl_->core;
  if (impl_->core->unusable) {
    settle(state,
           std::unexpected(HttpError{HttpErrorKind::connect, request.url, *impl_->core->unusable}));
    if (on_done) on_done();
    return PendingRequest(state);
  }
  std::optional<std::string> fallback;
  if (request.map_address) {
    // Mapped first, then checked: a mirror's address is held to the same rules.
    if (auto mirror = mirror_settings(); !mirror) {
      settle(state,
             std::unexpected(HttpError{HttpErrorKind::invalid_url, request.url, mirror.error()}));
      if (on_done) on_done();
      return PendingRequest(state);
    }
    auto sources = url_sources(request.url);
    request.url = std::move(sources.primary);
    fallback = std::move(sources.fallback);
  }
  // Old documents' plain-http addresses of other hosts are fetched over https.
  request.url = upgrade_plain_http(request.url);
  if (fallback) fallback = upgrade_plain_http(*fallback);
  if (auto allowed = check_url_allowed(request.url); !allowed) {
    settle(state,
           std::unexpected(HttpError{HttpErrorKind::invalid_url, request.url, allowed.error()}));
    if (on_done) on_done();
    return PendingRequest(state);
  }
  if (!impl_->core->ca_trust) {
    settle(state, std::unexpected(HttpError{HttpErrorKind::connect, request.url,
                                            impl_->core->ca_trust.error()}));
    if (on_done) on_done();
    return PendingRequest(state);
  }
  auto t = std::make_unique<Transfer>();
  t->state = state;
  t->request = std::move(request);
  t->sink = std::move(sink);
  t->on_done = std::move(on_done);
  t->fallback = std::move(fallback);
  t->host = host_of(t->request.url);
  impl_->core->submit(std::move(t));
  return PendingRequest(state);
}

namespace {

HttpResult wait_with_stop(PendingRequest pending, std::stop_token stop) {
  std::stop_callback on_stop(stop, [&pending] { pending.cancel(); });
  return pending.take();
}

} // namespace

HttpResult HttpClient::send(HttpRequest request, std::stop_token stop) {
  return wait_with_stop(start(std::move(request)), std::move(stop));
}

HttpResult HttpClient::stream(HttpRequest request, BodySink sink, std::stop_token stop) {
  return wait_with_stop(start(std::move(request), std::move(sink)), std::move(stop));
}

HttpResult HttpClient::get(std::string url, std::stop_token stop) {
  return send(HttpRequest{Method::get, std::move(url), {}}, std::move(stop));
}

HttpResult HttpClient::head(std::string url, std::stop_token stop) {
  return send(HttpRequest{Method::head, std::move(url), {}}, std::move(stop));
}

HttpResult get_document(HttpClient &client, std::string url,
                        const std::function<bool(const HttpResponse &)> &accept,
                        std::stop_token stop) {
  auto second = url_sources(url).fallback;
  HttpRequest first_request{Method::get, std::move(url), {}};
  first_request.urgent = true;
  auto first = client.send(std::move(first_request), stop);
  if (!second || stop.stop_requested()) return first;
  if (first) {
    if (first->second_source || accept(*first)) return first;
  } else {
    // A body cut short is a wrong answer too; other errors already had the second source.
    bool cut = first.error().kind == HttpErrorKind::body;
    if (!cut || first.error().url == upgrade_plain_http(*second)) return first;
  }
  HttpRequest request{Method::get, std::move(*second), {}};
  request.map_address = false;
  request.urgent = true;
  return client.send(std::move(request), std::move(stop));
}

std::chrono::seconds download_stall_limit() {
  // Through the platform layer: on Windows the C library's copy of the environment misses
  // what the process set after its start.
  if (const auto text = platform::env_var("CORVANE_DOWNLOAD_STALL_SECONDS")) {
    unsigned seconds = 0;
    const std::string_view v(*text);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (ec == std::errc() && end == v.data() + v.size() && seconds >= 1 && seconds <= 3600)
      return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(30);
}

HttpClientSettings library_client_settings() {
  HttpClientSettings settings;
  settings.stall_timeout = download_stall_limit();
  return settings;
}

std::unique_ptr<HttpClient> HttpClient::refusing(HttpClientSettings settings, std::string cause) {
  auto core = std::make_shared<Core>();
  core->settings = settings;
  core->unusable = std::move(cause);
  std::unique_ptr<HttpClient> client(new HttpClient(settings));
  client->impl_->core = std::move(core);
  return client;
}

namespace {

// Built once and never destroyed: requests may still be in flight while the process exits.
HttpClient &library_client() {
  static HttpClient *client = [] {
    auto built = HttpClient::create(library_client_settings());
    if (!built)
      return HttpClient::refusing(library_client_settings(),
                                  "the HTTP client cannot be set up: " + built.error())
          .release();
    return built->release();
  }();
  return *client;
}

} // namespace

void prepare_library_http_client() { (void)library_client(); }

HttpClient &get_library_http_client() { return library_client(); }

} // namespace corvane::net

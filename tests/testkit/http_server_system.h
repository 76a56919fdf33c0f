// What the test HTTP server needs of the system it runs on (http_server_posix.cpp,
// http_server_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>

namespace httplib {
class Server;
}

namespace corvane::testkit::detail {

// A server of the library: over TLS with a certificate signed by itself, or plain HTTP.
std::unique_ptr<httplib::Server> make_http_server(bool tls);
// Lets a burst of connections to the bound port queue up without waiting for retransmits.
void widen_listen_backlog(std::uint16_t port);

} // namespace corvane::testkit::detail

// nginx in a test: a master and one worker (nginx 1.22 crashes when a single process inherits a
// socket), handed a listening socket that the test bound on port 0 (nginx's own inherited-socket
// start), so no port is guessed; ready once the master has started its worker (connections wait
// in the socket's backlog until the worker takes them).
#include "testkit/nginx_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/file_watch.h"
#include "testkit/test_ca.h"

extern char **environ;

namespace corvane::testkit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int listen_on_free_port(std::uint16_t &port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("nginx test server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 511) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("nginx test server: cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

} // namespace

NginxServer::NginxServer(const fs::path &root, const TestCa *ca, bool http2) : tls_(ca != nullptr) {
  const fs::path &d = dir_.path();
  fs::create_directories(d / "temp");
  int listen_fd = listen_on_free_port(port_);

  std::ostringstream conf;
  conf << "daemon off;\nworker_processes 1;\n";
  // Under root the worker would switch to an account that cannot read the test's folders.
  if (::geteuid() == 0) conf << "user root root;\n";
  conf << "pid " << (d / "nginx.pid").string() << ";\n"
       << "error_log " << (d / "error.log").string() << " notice;\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  log_format conn '$connection $server_protocol $status $request_uri';\n"
       << "  access_log " << (d / "access.log").string() << " conn;\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n  keepalive_requests 100000;\n";
  for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf << "  " << kind << "_temp_path " << (d / "temp" / kind).string() << ";\n";
  conf << "  server {\n    listen 127.0.0.1:" << port_;
  if (ca) conf << " ssl" << (http2 ? " http2" : "");
  conf << ";\n    root " << root.string() << ";\n";
  if (ca)
    conf << "    ssl_certificate " << ca->cert_file().string() << ";\n"
         << "    ssl_certificate_key " << ca->key_file().string() << ";\n";
  conf << "  }\n}\n";
  auto conf_file = dir_.write("nginx.conf", conf.str());

  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 6) != "NGINX=") env_strings.emplace_back(*e);
  env_strings.push_back("NGINX=" + std::to_string(listen_fd) + ";");
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {find_tool("nginx").string(), "-p", d.string(),        "-e",
                                   (d / "error.log").string(),  "-c", conf_file.string()};
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  FileWatch watch(d, IN_MODIFY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec: the socket reaches nginx and nothing else.
  posix_spawn_file_actions_adddup2(&actions, listen_fd, listen_fd);
  auto output = (d / "output.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(listen_fd);
  if (rc != 0) throw std::runtime_error("nginx test server: cannot start nginx");

  // Ready once the master has started its worker: it logs that after blocking the signals it
  // waits for, so a stop request cannot be lost any more (a SIGTERM that arrives earlier is
  // taken before the master's wait and leaves it asleep for ever). An nginx that ends first has
  // failed. The deadline only bounds a failing start.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read_text(d / "error.log").find("start worker process ") == std::string::npos) {
    if (watch.wait_for("error.log", IN_MODIFY, 100ms)) continue;
    int status = 0;
    bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (ended) pid_ = -1;
      stop();
      throw std::runtime_error("nginx test server did not start: " + read_text(d / "output.log") +
                               read_text(d / "error.log"));
    }
  }
}

NginxServer::~NginxServer() { stop(); }

void NginxServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string NginxServer::host() const { return "127.0.0.1"; }

std::vector<NginxLogLine> NginxServer::stop_and_read_log() {
  stop();
  return parse_log(read_text(dir_.path() / "access.log"));
}

} // namespace corvane::testkit

// corvane-test-bridge: the Linux servers and tools of the testkit (the local mirror, nginx, the
// test authority made with openssl, the CONNECT proxy) for the Windows test programs under wine,
// which can start a Linux program but get neither its pipes nor its exit code. It serves on
// 127.0.0.1 until SIGTERM or SIGINT; standard output gets its base address as one line and is then
// closed. Each request makes or ends one fixture, kept here under a number; what is left ends with
// the bridge. Requests and answers are lines of key=value (a key may repeat); paths are Linux
// paths. A fixture that cannot be made answers 500 with the reason as the body.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>

#include "testkit/connect_proxy.h"
#include "testkit/mirror.h"
#include "testkit/nginx_server.h"
#include "testkit/test_ca.h"

namespace {

using namespace corvane::testkit;
namespace fs = std::filesystem;

using Fields = std::multimap<std::string, std::string>;

Fields parse(const std::string &body) {
  Fields fields;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return fields;
}

std::optional<std::string> one(const Fields &f, const std::string &key) {
  auto it = f.find(key);
  if (it == f.end()) return std::nullopt;
  return it->second;
}

std::string required(const Fields &f, const std::string &key) {
  auto v = one(f, key);
  if (!v) throw std::runtime_error("the request names no " + key);
  return *v;
}

std::vector<std::string> all(const Fields &f, const std::string &key) {
  std::vector<std::string> values;
  for (auto [it, end] = f.equal_range(key); it != end; ++it)
    values.push_back(it->second);
  return values;
}

std::size_t number(const std::string &text) {
  std::size_t used = 0;
  auto n = std::stoul(text, &used);
  if (used != text.size()) throw std::runtime_error("not a number: " + text);
  return n;
}

// The fixtures of one kind by number. They are made outside the lock: a mirror takes a while to
// generate its world, and other programs' requests go on meanwhile.
template <class T> class Store {
public:
  int add(std::unique_ptr<T> fixture) {
    std::lock_guard lock(mutex_);
    items_.emplace(next_, std::move(fixture));
    return next_++;
  }
  T &get(int id) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) throw std::runtime_error("no such fixture: " + std::to_string(id));
    return *it->second;
  }
  // Ended outside the lock too (nginx and the mirror wait for their process).
  void remove(int id) {
    std::unique_ptr<T> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = items_.find(id);
      if (it == items_.end()) return;
      gone = std::move(it->second);
      items_.erase(it);
    }
  }
  void clear() {
    std::map<int, std::unique_ptr<T>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(items_);
  }

private:
  std::mutex mutex_;
  std::map<int, std::unique_ptr<T>> items_;
  int next_ = 1;
};

// A CA lives as long as any nginx that serves its certificate: nginx holds a share of it.
struct Ca {
  std::shared_ptr<TestCa> ca;
};
struct Nginx {
  std::shared_ptr<TestCa> ca;
  std::unique_ptr<NginxServer> server;
};

int self_pipe[2] = {-1, -1};

void on_stop_signal(int) { [[maybe_unused]] auto n = ::write(self_pipe[1], "x", 1); }

} // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    std::cerr << "usage: corvane-test-bridge (serves on a free port of 127.0.0.1; prints its "
                 "address and closes standard output)\n";
    return 2;
  }
  Store<Ca> cas;
  Store<Nginx> nginxes;
  Store<ConnectProxy> proxies;
  Store<Mirror> mirrors;

  httplib::Server server;
  // Each handler answers the text it returns, or 500 with the reason it threw.
  auto route = [&](const char *method, const std::string &pattern, auto handler) {
    auto wrapped = [handler](const httplib::Request &req, httplib::Response &res) {
      try {
        Fields fields = parse(req.body);
        int id = req.matches.size() > 1 ? static_cast<int>(number(req.matches[1])) : 0;
        res.set_content(handler(fields, id), "text/plain");
      } catch (const std::exception &e) {
        res.status = 500;
        res.set_content(e.what(), "text/plain");
      }
    };
    if (std::string_view(method) == "POST")
      server.Post(pattern, wrapped);
    else if (std::string_view(method) == "GET")
      server.Get(pattern, wrapped);
    else
      server.Delete(pattern, wrapped);
  };

  route("POST", "/ca", [&](const Fields &f, int) {
    auto ca = std::make_shared<TestCa>(all(f, "name"));
    int id = cas.add(std::make_unique<Ca>(Ca{ca}));
    return "id=" + std::to_string(id) + "\nca_file=" + ca->ca_file().string() +
           "\ncert_file=" + ca->cert_file().string() + "\nkey_file=" + ca->key_file().string() +
           "\nhashed_dir=" + ca->hashed_dir().string() + "\n";
  });
  route("DELETE", R"(/ca/(\d+))", [&](const Fields &, int id) {
    cas.remove(id);
    return std::string();
  });

  route("POST", "/nginx", [&](const Fields &f, int) {
    auto n = std::make_unique<Nginx>();
    if (auto ca = one(f, "ca")) n->ca = cas.get(static_cast<int>(number(*ca))).ca;
    n->server = std::make_unique<NginxServer>(fs::path(required(f, "root")), n->ca.get(),
                                              one(f, "http2").value_or("1") == "1");
    auto port = n->server->port();
    int id = nginxes.add(std::move(n));
    return "id=" + std::to_string(id) + "\nport=" + std::to_string(port) + "\n";
  });
  route("POST", R"(/nginx/(\d+)/stop)", [&](const Fields &, int id) {
    std::string text;
    for (const auto &l : nginxes.get(id).server->stop_and_read_log())
      text += "line=" + l.connection + " " + l.protocol + " " + std::to_string(l.status) + " " +
              l.uri + "\n";
    return text;
  });
  route("DELETE", R"(/nginx/(\d+))", [&](const Fields &, int id) {
    nginxes.remove(id);
    return std::string();
  });

  route("POST", "/proxy", [&](const Fields &f, int) {
    std::unique_ptr<ConnectProxy> proxy;
    if (one(f, "refuse_all") == "1") {
      proxy = std::make_unique<ConnectProxy>(ConnectProxy::RefuseAll{});
    } else {
      std::map<std::string, std::string> hosts;
      for (const auto &h : all(f, "host")) {
        auto eq = h.find('=');
        if (eq == std::string::npos) throw std::runtime_error("host without =: " + h);
        hosts[h.substr(0, eq)] = h.substr(eq + 1);
      }
      proxy = std::make_unique<ConnectProxy>(std::move(hosts));
    }
    auto port = proxy->port();
    int id = proxies.add(std::move(proxy));
    return "id=" + std::to_string(id) + "\nport=" + std::to_string(port) + "\n";
  });
  route("GET", R"(/proxy/(\d+)/requests)", [&](const Fields &, int id) {
    std::string text;
    for (const auto &line : proxies.get(id).requests())
      text += "request=" + line + "\n";
    return text;
  });
  route("DELETE", R"(/proxy/(\d+))", [&](const Fields &, int id) {
    proxies.remove(id);
    return std::string();
  });

  route("POST", "/mirror", [&](const Fields &f, int) {
    MirrorOptions options;
    if (auto v = one(f, "assets")) options.assets = number(*v);
    if (auto v = one(f, "libraries")) options.libraries = number(*v);
    options.extra_args = all(f, "arg");
    if (auto v = one(f, "request_log")) options.request_log = fs::path(*v);
    auto mirror = std::make_unique<Mirror>(fs::path(required(f, "dir")), std::move(options));
    std::string text = "base=" + mirror->base_url() + "\n";
    for (const auto &[name, value] : mirror->env())
      text += "env=" + name + "=" + value.value_or("") + "\n";
    int id = mirrors.add(std::move(mirror));
    return "id=" + std::to_string(id) + "\n" + text;
  });
  route("DELETE", R"(/mirror/(\d+))", [&](const Fields &, int id) {
    mirrors.remove(id);
    return std::string();
  });

  // The stop signals only wake a thread that stops the server: the server's threads may take them.
  if (::pipe2(self_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  // Several test programs at once, each making fixtures.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "corvane-test-bridge: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << port << "\n";
  std::cout.flush();
  // Standard output ends here, so a reader knows it has the line. The descriptor stays taken
  // (by /dev/null): a pipe made later for a fixture's program must not get it.
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, 1) < 0) return 1;
  ::close(null);

  std::thread stopper([&] {
    char c;
    while (::read(self_pipe[0], &c, 1) < 0) {
    }
    server.stop();
  });
  server.listen_after_bind();
  if (stopper.joinable()) on_stop_signal(0);
  stopper.join();
  // Every fixture left ends here: nginx and the mirrors stopped, the authorities' folders removed.
  nginxes.clear();
  mirrors.clear();
  proxies.clear();
  cas.clear();
  return 0;
}

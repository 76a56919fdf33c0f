// corvane-mirror: generates the offline world in a folder and serves it on 127.0.0.1 until it is
// sent SIGTERM or SIGINT. Standard output gets the base address as its first line (with
// --print-env the export lines of the endpoint variables after it) and is then closed, so scripts
// and tests read it to its end to learn the port the system chose (port 0).
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <httplib.h>

#include "mirror/java_world.h"
#include "mirror/world.h"
#include "util/files.h"
#include "util/text.h"

#ifndef CORVANE_DEMO_GAME_JAR
#define CORVANE_DEMO_GAME_JAR ""
#endif
#ifndef CORVANE_FAKE_INSTALLER_JAR
#define CORVANE_FAKE_INSTALLER_JAR ""
#endif
#ifndef CORVANE_BOOTSTRAP_JAR
#define CORVANE_BOOTSTRAP_JAR ""
#endif
#ifndef CORVANE_DEMO_NATIVE_LIB
#define CORVANE_DEMO_NATIVE_LIB ""
#endif
#ifndef CORVANE_MACHINE_JAVA
#define CORVANE_MACHINE_JAVA ""
#endif

namespace {

constexpr const char *kUsage =
    "usage: corvane-mirror --dir <folder> [--port <n>] [--port-file <file>] [--env-file <file>]\n"
    "                      [--print-env] [--assets <n>] [--asset-size <bytes>] [--libraries <n>]\n"
    "                      [--library-size <bytes>] [--base-url <url>] [--generate-only]\n"
    "                      [--client-jar <jar>] [--installer-jar <jar>] [--native-lib <so>]\n"
    "                      [--java <program>] [--windows-java <java.exe>] [--log]\n"
    "                      [--request-log <file>]\n"
    "                      [--missing <path>]... [--garbage <path>]... [--stall <prefix>]...\n"
    "  --missing and --garbage break one served path "
    "(\"/meta/mc/game/version_manifest_v2.json\"):\n"
    "  it answers 404, or a body that is not what it should be.\n"
    "  --stall makes every path that starts with the prefix (\"/assets/\") answer 200 and then\n"
    "  send nothing more until the mirror stops.\n"
    "                      [--endless <path>]...\n"
    "  --endless makes one served path answer 200 with a body that never ends.\n"
    "                      [--missing-first <path>]... [--garbage-first <path>]...\n"
    "                      [--stall-first <path>]... [--fault-count <n>] [--heal-file <file>]\n"
    "                      [--jitter <ms>] [--runtime-size <bytes>] [--runtime-fault-file <file>]\n"
    "  --missing-first, --garbage-first and --stall-first break only the first --fault-count\n"
    "  requests of a path (1 unless given), and none once the --heal-file exists; later ones are\n"
    "  served whole.\n"
    "  --jitter holds each answer for a time below <ms> fixed by its path, so the files of an\n"
    "  install arrive spread over that time.\n"
    "  --runtime-size puts that many bytes that do not compress in each Java runtime archive.\n"
    "  --runtime-fault-file names a file read at each Temurin release query: \"sha256\", \"size\"\n"
    "  or \"no-checksum\" spoils the answer's checksum, size or takes the checksum out.\n"
    "  --base-url names another server's address in the documents (one that serves the world's\n"
    "  www folder); with --generate-only the world is written and nothing is served.\n";

std::optional<std::size_t> parse_count(const std::string &text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<std::size_t>(std::stoul(text));
}

// The server library listens with a backlog of 5, and a launcher opens dozens of connections at
// once: the connections the queue drops are tried again by the client only after a second. The
// listening socket is found by its port and given a deeper queue (listen again only resizes it).
void widen_listen_backlog(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 || !listening)
      continue;
    ::listen(fd, 1024);
    return;
  }
}

int fail(const std::string &message) {
  std::cerr << "corvane-mirror: " << message << "\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  namespace mirror = corvane::mirror;
  mirror::WorldOptions options;
  int port = 0;
  std::optional<std::string> port_file, env_file;
  std::vector<std::string> missing, garbage, stalled, missing_first, garbage_first, stall_first,
      endless;
  std::size_t fault_count = 1, jitter_ms = 0;
  std::optional<std::string> heal_file, runtime_fault_file;
  bool print_env = false, log = false, generate_only = false;
  std::optional<std::string> base_url;
  if (*CORVANE_DEMO_GAME_JAR) options.client_jar = CORVANE_DEMO_GAME_JAR;
  if (*CORVANE_FAKE_INSTALLER_JAR) options.installer_jar = CORVANE_FAKE_INSTALLER_JAR;
  if (*CORVANE_BOOTSTRAP_JAR) options.bootstrap_jar = CORVANE_BOOTSTRAP_JAR;
  if (*CORVANE_DEMO_NATIVE_LIB) options.native_library = CORVANE_DEMO_NATIVE_LIB;
  if (*CORVANE_MACHINE_JAVA) options.java_program = CORVANE_MACHINE_JAVA;
  std::optional<std::string> request_log;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--print-env") {
      print_env = true;
    } else if (a == "--generate-only") {
      generate_only = true;
    } else if (a == "--log") {
      log = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (auto v = (a.starts_with("--") ? value() : std::nullopt); !v) {
      std::cerr << kUsage;
      return fail("unknown or incomplete option " + a);
    } else if (a == "--dir") {
      options.dir = *v;
    } else if (a == "--port-file") {
      port_file = *v;
    } else if (a == "--env-file") {
      env_file = *v;
    } else if (a == "--client-jar") {
      options.client_jar = *v;
    } else if (a == "--installer-jar") {
      options.installer_jar = *v;
    } else if (a == "--native-lib") {
      options.native_library = *v;
    } else if (a == "--java") {
      options.java_program = *v;
    } else if (a == "--windows-java") {
      options.windows_java_program = *v;
    } else if (a == "--base-url") {
      base_url = *v;
    } else if (a == "--request-log") {
      request_log = *v;
    } else if (a == "--missing") {
      missing.push_back(*v);
    } else if (a == "--garbage") {
      garbage.push_back(*v);
    } else if (a == "--endless") {
      endless.push_back(v->starts_with("/") ? *v : "/" + *v);
    } else if (a == "--stall") {
      stalled.push_back(*v);
    } else if (a == "--heal-file") {
      heal_file = *v;
    } else if (a == "--runtime-fault-file") {
      runtime_fault_file = *v;
    } else if (a == "--missing-first") {
      missing_first.push_back(*v);
    } else if (a == "--garbage-first") {
      garbage_first.push_back(*v);
    } else if (a == "--stall-first") {
      stall_first.push_back(*v);
    } else {
      auto n = parse_count(*v);
      if (!n) return fail("not a count: " + a + " " + *v);
      if (a == "--port" && *n <= 65535)
        port = static_cast<int>(*n);
      else if (a == "--assets")
        options.asset_count = *n;
      else if (a == "--asset-size")
        options.asset_size = *n;
      else if (a == "--libraries")
        options.library_count = *n;
      else if (a == "--library-size")
        options.library_size = *n;
      else if (a == "--fault-count")
        fault_count = *n;
      else if (a == "--jitter")
        jitter_ms = *n;
      else if (a == "--runtime-size")
        options.runtime_size = *n;
      else {
        std::cerr << kUsage;
        return fail("unknown option " + a);
      }
    }
  }
  if (options.dir.empty()) {
    std::cerr << kUsage;
    return fail("--dir is required");
  }
  if (generate_only) {
    if (!base_url) return fail("--generate-only needs --base-url");
    options.base_url = *base_url;
    auto world = mirror::generate_world(options);
    if (!world) return fail(world.error());
    std::cout << *base_url << "\n";
    if (print_env)
      for (const auto &[name, value] : mirror::endpoint_variables(*base_url))
        std::cout << "export " << name << "=" << value << "\n";
    return 0;
  }

  // The signals are taken by one thread that stops the server; block them before any thread
  // starts so that none of the server's threads receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  // The launcher keeps up to about 200 connections open during an install; each holds a thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(256); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(1);
  // Headers and body leave in separate writes; without this each answer waits out the client's
  // delayed acknowledgement (about 40 ms) before its body is sent.
  server.set_tcp_nodelay(true);
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : port;
  if (bound <= 0 || (port != 0 && !server.bind_to_port("127.0.0.1", port)))
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  const std::string base = base_url.value_or("http://127.0.0.1:" + std::to_string(bound));
  options.base_url = base;
  widen_listen_backlog(bound);

  auto world = mirror::generate_world(options);
  if (!world) return fail(world.error());
  // Faults asked for: only paths that lie below the world and exist are touched.
  for (const auto &route : missing) {
    auto file = world->www / route.substr(route.starts_with("/") ? 1 : 0);
    std::error_code ec;
    if (route.find("..") != std::string::npos || !std::filesystem::remove(file, ec))
      return fail("--missing: no such served path " + route);
  }
  for (const auto &route : garbage) {
    auto file = world->www / route.substr(route.starts_with("/") ? 1 : 0);
    if (route.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
      return fail("--garbage: no such served path " + route);
    if (!corvane::util::write_file_atomic(file, "<html>not what was asked for</html>\n"))
      return fail("--garbage: cannot write " + file.string());
  }
  // Paths that fail their first requests, with the failures left: 404, a wrong body or a stall.
  enum class Fault { missing, garbage, stall };
  struct PassingFault {
    Fault fault;
    std::size_t left;
  };
  std::map<std::string, PassingFault> passing_faults;
  for (const auto &[routes, fault] :
       {std::pair{&missing_first, Fault::missing}, std::pair{&garbage_first, Fault::garbage},
        std::pair{&stall_first, Fault::stall}}) {
    for (const auto &route : *routes) {
      auto file = world->www / route.substr(route.starts_with("/") ? 1 : 0);
      if (route.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
        return fail("--missing-first/--garbage-first/--stall-first: no such served path " + route);
      passing_faults[route.starts_with("/") ? route : "/" + route] = {fault, fault_count};
    }
  }
  std::mutex faults_mutex;
  // Files are served as they lie, like a content network's stored files: compressing each
  // answer on the fly would make the mirror, not the launcher, the slow part of every request.
  // A stalled answer holds its connection until the mirror stops.
  std::mutex stopping_mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
    const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
    if (jitter_ms > 0) {
      const auto wait = std::hash<std::string>{}(req.path) % jitter_ms;
      std::unique_lock lock(stopping_mutex);
      stopping_changed.wait_for(lock, std::chrono::milliseconds(wait), [&] { return stopping; });
    }
    std::optional<Fault> fault;
    {
      std::lock_guard lock(faults_mutex);
      auto it = passing_faults.find(req.path);
      std::error_code ec;
      if (it != passing_faults.end() && it->second.left &&
          !(heal_file && std::filesystem::exists(*heal_file, ec))) {
        --it->second.left;
        fault = it->second.fault;
      }
    }
    if (fault == Fault::missing) {
      res.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (fault == Fault::garbage) {
      res.set_content("<html>not what was asked for</html>\n", "text/html");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (std::find(endless.begin(), endless.end(), req.path) != endless.end()) {
      // Opening brackets, again and again, until the client gives up: a document without end.
      res.set_chunked_content_provider("application/json",
                                       [&](std::size_t, httplib::DataSink &sink) {
                                         static const std::string piece(65536, '[');
                                         {
                                           std::lock_guard lock(stopping_mutex);
                                           if (stopping) return false;
                                         }
                                         return sink.write(piece.data(), piece.size());
                                       });
      return httplib::Server::HandlerResponse::Handled;
    }
    bool stall = fault == Fault::stall;
    for (const auto &prefix : stalled)
      stall = stall || req.path.starts_with(prefix);
    if (stall) {
      res.set_content_provider(1024, "application/octet-stream",
                               [&](std::size_t, std::size_t, httplib::DataSink &) {
                                 std::unique_lock lock(stopping_mutex);
                                 stopping_changed.wait_for(lock, std::chrono::milliseconds(200),
                                                           [&] { return stopping; });
                                 return !stopping;
                               });
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (!server.set_mount_point("/", world->www.string()))
    return fail("cannot serve " + world->www.string());
  // Temurin's release query, answered by its query: the archive of the system asked for.
  server.Get(std::string(mirror::kTemurinAssetsRoute) + R"((\d+)/ga)",
             [&](const httplib::Request &req, httplib::Response &res) {
               auto fault = mirror::RuntimeFault::none;
               if (runtime_fault_file)
                 if (auto text = corvane::util::read_file(*runtime_fault_file))
                   fault = mirror::parse_runtime_fault(corvane::util::trim(*text))
                               .value_or(mirror::RuntimeFault::none);
               auto answer = mirror::temurin_assets_answer(
                   world->www, req.matches[1].str(), req.get_param_value("os"),
                   req.get_param_value("architecture"), req.get_param_value("image_type"), fault);
               if (!answer) {
                 res.status = 404;
                 res.set_content(R"({"errorMessage":"No releases match the request"})",
                                 "application/json");
                 return;
               }
               res.set_content(*answer, "application/json");
             });
  // Every answered request, one line each ("GET /path 200"), on standard error and/or in a file
  // that tests read to see what a launcher asked for.
  std::FILE *request_file = nullptr;
  if (request_log) {
    request_file = std::fopen(request_log->c_str(), "a");
    if (request_file == nullptr) return fail("cannot open " + *request_log);
  }
  std::mutex log_mutex;
  if (log || request_file) {
    server.set_logger([&, log](const httplib::Request &req, const httplib::Response &res) {
      std::lock_guard lock(log_mutex);
      if (log)
        std::fprintf(stderr, "corvane-mirror: %s %s %d\n", req.method.c_str(), req.path.c_str(),
                     res.status);
      if (request_file) {
        std::fprintf(request_file, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        std::fflush(request_file);
      }
    });
  }

  std::string env_lines;
  for (const auto &[name, value] : mirror::endpoint_variables(base))
    env_lines += "export " + name + "=" + value + "\n";
  if (env_file) {
    if (auto w = corvane::util::write_file_atomic(*env_file, env_lines); !w)
      return fail("cannot write " + *env_file + ": " + w.error().message());
  }
  // The port file comes last: once it exists the mirror is ready.
  if (port_file) {
    if (auto w = corvane::util::write_file_atomic(*port_file, std::to_string(bound) + "\n"); !w)
      return fail("cannot write " + *port_file + ": " + w.error().message());
  }
  std::cout << base << "\n";
  if (print_env) std::cout << env_lines;
  std::cerr << "corvane-mirror: release " << mirror::kReleaseId << ", " << options.asset_count
            << " assets, " << options.library_count + 3 << " libraries, " << world->file_count
            << " files in " << world->www.string()
            << (options.client_jar ? "" : " (no demo game JAR: the client cannot run)") << "\n";
  // Standard output ends here, so a reader knows it has every line.
  std::cout.flush();
  std::fclose(stdout);

  std::thread stopper([&] {
    int received = 0;
    sigwait(&signals, &received);
    {
      std::lock_guard lock(stopping_mutex);
      stopping = true;
    }
    stopping_changed.notify_all();
    server.stop();
  });
  // listen_after_bind returns once the server is stopped; the stopper then has nothing to wait for.
  const bool served = server.listen_after_bind();
  if (!served && stopper.joinable()) {
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return 0;
}

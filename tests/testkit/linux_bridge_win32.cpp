// The bridge client: cpp-httplib's client over loopback, and wine's path calls of kernel32.
#include <winsock2.h>

#include <httplib.h>

#include <windows.h>

#include <stdexcept>

#include "platform/path_text.h"
#include "testkit/linux_bridge.h"
#include "testkit/scoped_env.h"
#include "util/paths.h"

namespace corvane::testkit::bridge {

namespace {

// Talks to the test bridge over HTTP and translates paths through wine. A request's fields travel
// as key=value lines, and the answer is parsed back into the same form, which value() and values()
// then search. The address is read from the environment anew for each request. The path functions
// send nothing to the bridge; they call kernel32 exports that wine adds. Failures are reported by
// throwing.
std::string address() {
  auto a = get_env("CORVANE_TEST_BRIDGE");
  if (!a || a->empty())
    throw std::runtime_error("CORVANE_TEST_BRIDGE is not set: the Linux fixtures of the Windows "
                             "tests are reached through tools/test-bridge, which "
                             "scripts/windows-tests.sh starts");
  return *a;
}

// F must match the export's real signature and calling convention, as the cast checks neither.
// Plain Windows lacks these exports, so the lookup gives null and this throws.
template <class F> F wine_call(const char *name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto f = kernel ? reinterpret_cast<F>(reinterpret_cast<void *>(::GetProcAddress(kernel, name)))
                  : nullptr;
  if (!f) throw std::runtime_error(std::string("the test bridge needs wine (no ") + name + ")");
  return f;
}

} // namespace

Fields call(const std::string &method, const std::string &path, const Fields &request) {
  std::string body;
  for (const auto &[key, value] : request) {
    // A line end separates fields, so one inside a value would split it in two.
    if (value.find('\n') != std::string::npos)
      throw std::runtime_error("test bridge: a value with a line end: " + key);
    body += key + "=" + value + "\n";
  }
  httplib::Client client(address());
  // Making a mirror generates its world: long enough for a large one on a loaded machine.
  client.set_read_timeout(std::chrono::seconds(300));
  // Only POST carries the body: fields given with GET are dropped, and any other method name goes
  // out as DELETE.
  httplib::Result r = method == "POST"  ? client.Post(path, body, "text/plain")
                      : method == "GET" ? client.Get(path)
                                        : client.Delete(path);
  // Without a response there is no status or body to read, so this check must come before the next
  // one.
  if (!r)
    throw std::runtime_error("test bridge at " + address() + ": " + method + " " + path + ": " +
                             httplib::to_string(r.error()));
  if (r->status != 200)
    throw std::runtime_error("test bridge: " + method + " " + path + ": " + r->body);
  Fields answer;
  std::size_t start = 0;
  while (start < r->body.size()) {
    auto end = r->body.find('\n', start);
    std::string line = r->body.substr(start, end - start);
    // Splits at the first '=': "a=b=c" gives key "a" and value "b=c". Lines without one are
    // skipped.
    if (auto eq = line.find('='); eq != std::string::npos)
      answer.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    // The last line may lack a line end: in "a=1\nb=2" the second search finds none and substr
    // stops at the body's end. Going on would wrap `start` round to 0 and parse the body again
    // without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answer;
}

// The first match wins when a key repeats.
std::string value(const Fields &answer, const std::string &key) {
  for (const auto &[k, v] : answer)
    if (k == key) return v;
  throw std::runtime_error("test bridge: the answer has no " + key);
}

// Keeps the answer's order; a key that is absent gives an empty list, not an exception.
std::vector<std::string> values(const Fields &answer, const std::string &key) {
  std::vector<std::string> found;
  for (const auto &[k, v] : answer)
    if (k == key) found.push_back(v);
  return found;
}

std::string linux_path(const std::filesystem::path &path) {
  using Call = char *(CDECL *)(LPCWSTR);
  // Looked up once; if the lookup throws, the next call tries again.
  static const auto to_unix = wine_call<Call>("wine_get_unix_file_name");
  auto absolute = std::filesystem::absolute(path);
  char *unix_name = to_unix(absolute.c_str());
  if (!unix_name) throw std::runtime_error("no Linux path for " + platform::path_to_utf8(absolute));
  // Copied first, because the buffer belongs to the process heap and is freed below.
  std::string text(unix_name);
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return text;
}

std::filesystem::path windows_path(const std::string &linux) {
  using Call = WCHAR *(CDECL *)(LPCSTR);
  static const auto to_dos = wine_call<Call>("wine_get_dos_file_name");
  WCHAR *dos_name = to_dos(linux.c_str());
  if (!dos_name) throw std::runtime_error("no Windows path for " + linux);
  std::filesystem::path path(dos_name);
  ::HeapFree(::GetProcessHeap(), 0, dos_name);
  return path;
}

} // namespace corvane::testkit::bridge

// The test CA: openssl req and x509 with P-256 keys (fast to make), valid for two days.
#include "testkit/test_ca.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

#include "testkit/run.h"

namespace corvane::testkit {

namespace fs = std::filesystem;

namespace {

// Each CA its own subject: OpenSSL looks issuers up by name and stops at the first it holds.
std::string unique_ca_name() {
  // The process id separates test programs running at the same time, and the atomic counter
  // separates authorities made in one process, also from several threads: process 4711 gets names
  // ending in 4711-1, then 4711-2.
  static std::atomic<int> counter{0};
  return "corvane test CA " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

} // namespace

// Directories are tried in order and the first regular file of that name wins, so PATH goes before
// the two folders appended to it.
fs::path find_tool(const std::string &program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin";
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, which keeps the result absolute. An unset PATH
    // leaves a leading colon, and so an empty first entry that is dropped here.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / program;
      // With an error code, a folder that is missing or unreadable counts as no match instead of
      // throwing and ending the search.
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    // This was the last entry. Going on would add 1 to npos, which wraps to 0, remove nothing and
    // search the same entry forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  throw std::runtime_error(program + " is not installed (scripts/install-deps.sh installs it)");
}

std::string run_tool(const std::string &program, const std::vector<std::string> &args) {
  auto result = run_program(find_tool(program), args);
  if (result.exit_code != 0)
    throw std::runtime_error(program + " failed (" + std::to_string(result.exit_code) +
                             "): " + result.err + result.out);
  return result.out;
}

TestCa::~TestCa() = default;

// The order matters: signing needs the authority's certificate and key as well as the request, and
// the hashed folder needs the finished certificate. A failing openssl run throws out of the
// constructor, and dir_, already built, is then destroyed.
TestCa::TestCa(const std::vector<std::string> &extra_dns_names) {
  const fs::path &d = dir_.path();
  ca_file_ = d / "ca.pem";
  cert_file_ = d / "server.pem";
  key_file_ = d / "server.key";
  hashed_dir_ = d / "hashed";
  // The option -nodes leaves the private keys unencrypted, so that openssl asks for no passphrase.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};

  std::vector<std::string> ca_args = {"req", "-x509"};
  ca_args.insert(ca_args.end(), ec_key.begin(), ec_key.end());
  ca_args.insert(ca_args.end(), {"-keyout", (d / "ca.key").string(), "-out", ca_file_.string(),
                                 "-days", "2", "-subj", "/CN=" + unique_ca_name(), "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
  run_tool("openssl", ca_args);

  std::vector<std::string> csr_args = {"req"};
  csr_args.insert(csr_args.end(), ec_key.begin(), ec_key.end());
  csr_args.insert(csr_args.end(), {"-keyout", key_file_.string(), "-out",
                                   (d / "server.csr").string(), "-subj", "/CN=localhost"});
  run_tool("openssl", csr_args);

  std::string names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  for (const auto &n : extra_dns_names)
    names += ",DNS:" + n;
  // The names are given at signing because openssl x509 does not by default carry extensions over
  // from a request.
  auto extensions = dir_.write("server.ext", names + "\nbasicConstraints=CA:FALSE\n"
                                                     "keyUsage=critical,digitalSignature\n"
                                                     "extendedKeyUsage=serverAuth\n");
  run_tool("openssl", {"x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca_file_.string(),
                       "-CAkey", (d / "ca.key").string(), "-set_serial", "2", "-days", "2",
                       "-extfile", extensions.string(), "-out", cert_file_.string()});

  // The printed hash ends in a line break, which must go before it becomes part of a file name.
  std::string hash = run_tool("openssl", {"x509", "-hash", "-noout", "-in", ca_file_.string()});
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  fs::create_directories(hashed_dir_);
  fs::copy_file(ca_file_, hashed_dir_ / (hash + ".0"));
}

} // namespace corvane::testkit

// The download engine over TLS with HTTP/2 against nginx: a CA of the test's own named by
// SSL_CERT_FILE, and a few hundred files that must travel as streams of a few multiplexed
// connections: another only once a connection carries as many streams as it may (100).
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/download_engine.h"
#include "net/http_client.h"
#include "testkit/nginx_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"
#include "util/sha1.h"

using namespace corvane;

namespace {

// The test CA as the only extra authority, and no proxy between the client and nginx.
std::map<std::string, std::optional<std::string>> trusting(const testkit::TestCa &ca) {
  return {{"SSL_CERT_FILE", ca.ca_file().string()},
          {"SSL_CERT_DIR", std::nullopt},
          {"CURL_CA_BUNDLE", std::nullopt},
          {"https_proxy", std::nullopt},
          {"HTTPS_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt}};
}

} // namespace

TEST(DownloadEngineTls, CarriesTheFilesAsStreamsOfFewHttp2Connections) {
  testkit::TestCa ca;
  testkit::TempDir www, out;
  std::vector<install::DownloadTask> tasks;
  std::vector<std::string> bodies;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes from a few bytes to past one HTTP/2 frame and one flow-control window's share.
    std::string body(static_cast<std::size_t>(7 + (i * 7919) % 90000),
                     static_cast<char>('a' + i % 26));
    body += std::to_string(i);
    std::string path = "objects/" + std::to_string(i % 16) + "/file-" + std::to_string(i);
    www.write(path, body);
    bodies.push_back(body);
    tasks.push_back({"", out.path() / path, util::sha1_hex(body), body.size()});
  }
  testkit::NginxServer server(www.path(), &ca);
  for (int i = 0; i < kFiles; ++i)
    tasks[i].url = server.url("/objects/" + std::to_string(i % 16) + "/file-" + std::to_string(i));

  {
    testkit::ScopedEnv env(trusting(ca));
    auto client = net::HttpClient::create();
    ASSERT_TRUE(client);
    install::DownloadContext context;
    context.client = client->get();
    auto result = install::download_files_parallel(tasks, context);
    ASSERT_TRUE(result) << result.error().message();
  } // the client closes its connection here

  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(testkit::read_text(tasks[i].destination), bodies[i]) << tasks[i].url;
  auto log = server.stop_and_read_log();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> connections;
  for (const auto &line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
    EXPECT_EQ(line.status, 200) << line.uri;
    connections.insert(line.connection);
  }
  // At most 256 in flight (the host's limit), 100 streams to a connection.
  EXPECT_GE(connections.size(), 1u);
  EXPECT_LE(connections.size(), 3u)
      << "the engine opened " << connections.size() << " connections for " << kFiles << " files";
}

// The documents the rest waits for go on connections of their own, which bulk bodies never
// share: three documents asked one after another while 150 files are in flight on the others
// travel on connections that carry no file.
TEST(DownloadEngineTls, UrgentDocumentsHaveAConnectionApartFromTheBulk) {
  testkit::TestCa ca;
  testkit::TempDir www;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i)
    www.write("bulk/" + std::to_string(i), std::string(60000 + i, 'b'));
  www.write("doc.json", "{\"document\": true}");
  testkit::NginxServer server(www.path(), &ca);
  {
    testkit::ScopedEnv env(trusting(ca));
    auto client = net::HttpClient::create();
    ASSERT_TRUE(client);
    std::vector<net::PendingRequest> bulk;
    for (int i = 0; i < kFiles; ++i)
      bulk.push_back((*client)->start(
          net::HttpRequest{net::Method::get, server.url("/bulk/" + std::to_string(i)), {}}));
    for (int i = 0; i < 3; ++i) {
      auto doc = net::get_document(**client, server.url("/doc.json"),
                                   [](const net::HttpResponse &) { return true; });
      ASSERT_TRUE(doc) << doc.error().message();
      EXPECT_EQ(doc->body, "{\"document\": true}");
    }
    for (auto &p : bulk)
      ASSERT_TRUE(p.take());
  }
  std::set<std::string> bulk_connections, document_connections;
  for (const auto &line : server.stop_and_read_log()) {
    EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
    (line.uri == "/doc.json" ? document_connections : bulk_connections).insert(line.connection);
  }
  ASSERT_FALSE(document_connections.empty());
  for (const auto &connection : document_connections)
    EXPECT_FALSE(bulk_connections.contains(connection)) << "connection " << connection;
}

// The failures HTTP/2 adds, against the scripted HTTP/2 server: each one bounded, and the
// book still arriving whole where it can. Streams the server never began (refused, left out
// by a GOAWAY, or wanted over HTTP/1.1) are asked again without using a retry: these run
// with none.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedH2Server.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

class Http2FailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_certs.Made());
    std::mt19937 random(9);
    for (int i = 0; i < 12; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      std::string body(static_cast<std::size_t>(20000 + i * 3001), '\0');
      for (char& c : body) c = static_cast<char>(random());
      WriteFileBytes(m_served / name, body);
      m_names.push_back(name);
    }
  }

  ScriptedH2Server::Options Options() const {
    ScriptedH2Server::Options options;
    options.certificate = m_certs.Certificate("server");
    options.key = m_certs.Key("server");
    return options;
  }

  std::vector<FileJob> Jobs(const ScriptedH2Server& server) const {
    std::vector<FileJob> jobs;
    for (const std::string& name : m_names) {
      jobs.push_back({server.BaseUrl() + name, name, (m_book / name).string()});
    }
    return jobs;
  }

  BatchResult Fetch(const ScriptedH2Server& server, const RequestSettings& requests) const {
    ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
    Engine engine(kDefaultParallelism, nullptr, requests);
    return RunBatch(engine, Jobs(server));
  }

  void ExpectArrived(const BatchResult& result, const std::string& except = {}) const {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_names[i] == except) continue;
      EXPECT_TRUE(result.outcomes[i].Ok())
          << m_names[i] << ": " << FetchErrorName(result.outcomes[i].error);
      EXPECT_EQ(ReadFileBytes(m_book / m_names[i]), ReadFileBytes(m_served / m_names[i]));
    }
  }

  static RequestSettings NoRetries() {
    RequestSettings requests;
    requests.retry.maxRetries = 0;
    return requests;
  }

  TestCertificates m_certs;
  TempDir m_served;
  TempDir m_book;
  std::vector<std::string> m_names;
};

TEST_F(Http2FailureTest, StreamsTheServerNeverBeganAreAskedAgainWithoutARetry) {
  struct Case {
    const char* what;
    void (*set)(ScriptedH2Server::Options&);
    const char* leftOut;  // the log's action for a stream not begun
    bool severalConnections;
  };
  const Case cases[] = {
      {"one stream at a time", [](ScriptedH2Server::Options& o) { o.maxStreams = 1; }, "", false},
      {"the first three refused", [](ScriptedH2Server::Options& o) { o.refuseFirst = 3; },
       "refused", false},
      {"a GOAWAY after every four", [](ScriptedH2Server::Options& o) { o.goawayAfter = 4; }, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_book.Path());
    fs::create_directories(m_book.Path());
    ScriptedH2Server::Options options = Options();
    c.set(options);
    ScriptedH2Server server(m_served.Path(), options);
    ASSERT_TRUE(server.Started());
    ExpectArrived(Fetch(server, NoRetries()));
    std::set<int> connections;
    int served = 0;
    int leftOut = 0;
    for (const auto& request : server.Requests()) {
      EXPECT_EQ(request.protocol, "h2");
      connections.insert(request.connection);
      // A stream over the limit that came before our settings' acknowledgement waits its turn.
      if (request.action == "served" || request.action == "queued") ++served;
      if (request.action == c.leftOut) ++leftOut;
    }
    EXPECT_EQ(served, static_cast<int>(m_names.size()));
    if (*c.leftOut != '\0') {
      EXPECT_EQ(leftOut, 3);
    }
    if (c.severalConnections) {
      EXPECT_GE(connections.size(), 3u);
    }
  }
}

TEST_F(Http2FailureTest, AHostThatWantsHttp11OrBreaksTheProtocolIsAskedOverHttp11) {
  struct Case {
    const char* what;
    bool http11Required;
    bool protocolError;
  };
  for (const Case& c :
       {Case{"HTTP_1_1_REQUIRED", true, false}, Case{"a protocol error", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_book.Path());
    fs::create_directories(m_book.Path());
    ScriptedH2Server::Options options = Options();
    options.http11Required = c.http11Required;
    options.protocolError = c.protocolError;
    ScriptedH2Server server(m_served.Path(), options);
    ASSERT_TRUE(server.Started());
    ExpectArrived(Fetch(server, NoRetries()));
    std::set<int> http2Connections;
    int overHttp11 = 0;
    for (const auto& request : server.Requests()) {
      if (request.protocol == "h2") {
        http2Connections.insert(request.connection);
      } else if (request.action == "served") {
        ++overHttp11;
      }
    }
    EXPECT_EQ(http2Connections.size(), 1u);  // once: never HTTP/2 again there
    EXPECT_EQ(overHttp11, static_cast<int>(m_names.size()));
  }
}

TEST_F(Http2FailureTest, AStreamResetMidBodyResumesFromItsPartialFile) {
  ScriptedH2Server::Options options = Options();
  options.rstMidBody = "/" + m_names[5];
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  RequestSettings requests;
  requests.retry.firstPause = std::chrono::milliseconds(10);
  ExpectArrived(Fetch(server, requests));
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.protocol, "h2");
    if (request.path == "/" + m_names[5]) ranges.push_back(request.Header("range"));
  }
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u);  // the rest, from where the reset cut it
  EXPECT_NE(ranges[1], "bytes=0-");
}

TEST_F(Http2FailureTest, AStalledStreamFailsByTheLowSpeedRuleAndKeepsItsPartialFile) {
  ScriptedH2Server::Options options = Options();
  options.stall = "/" + m_names[2];
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  RequestSettings requests = NoRetries();
  requests.limits.lowSpeedBytes = 1024;
  requests.limits.lowSpeedTime = std::chrono::seconds(1);
  const BatchResult result = Fetch(server, requests);
  ExpectArrived(result, m_names[2]);
  EXPECT_EQ(result.outcomes[2].error, FetchError::kTooSlow)
      << FetchErrorName(result.outcomes[2].error);
  EXPECT_TRUE(fs::exists(m_book / (m_names[2] + ".tmp")));
  EXPECT_FALSE(fs::exists(m_book / m_names[2]));
}

}  // namespace

}  // namespace bf

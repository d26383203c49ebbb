// The failures HTTP/2 adds, against the scripted HTTP/2 server: each one bounded, and the
// book still arriving whole where it can. Streams the server never began (refused, left out
// by a GOAWAY, or wanted over HTTP/1.1) are asked again without using a retry: these run
// with none. A response is whole only with its END_STREAM; what ends it otherwise is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "http/FetchErrorTable.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxServer.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/ScriptedH2Server.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSockets.h"
#include "tests/support/TlsScriptedServer.h"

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

  BatchResult Fetch(const ScriptedH2Server& server, const RequestSettings& requests,
                    std::optional<int> parallelism = kDefaultParallelism) const {
    ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
    Engine engine(parallelism, nullptr, requests);
    return RunBatch(engine, Jobs(server));
  }

  void EmptyBook() const {
    fs::remove_all(m_book.Path());
    fs::create_directories(m_book.Path());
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
      // As nginx's keepalive_requests 1: every connection answers one stream of many.
      {"a GOAWAY after every one", [](ScriptedH2Server::Options& o) { o.goawayAfter = 1; }, "",
       true},
      {"three at a time, the rest refused", [](ScriptedH2Server::Options& o) { o.refuseOver = 3; },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyBook();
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
    void (*set)(ScriptedH2Server::Options&);
  };
  const Case cases[] = {
      {"RST_STREAM HTTP_1_1_REQUIRED",
       [](ScriptedH2Server::Options& o) { o.http11Required = true; }},
      {"GOAWAY HTTP_1_1_REQUIRED", [](ScriptedH2Server::Options& o) { o.goawayHttp11 = true; }},
      {"a protocol error", [](ScriptedH2Server::Options& o) { o.protocolError = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyBook();
    ScriptedH2Server::Options options = Options();
    c.set(options);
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

// A stream reset with no error before its END_STREAM was cut, whatever its code says: the
// part that came stays as the partial file, is never taken for the whole file, and the next
// run asks for the rest.
TEST_F(Http2FailureTest, AStreamResetWithoutAnErrorBeforeItsEndKeepsThePartAndResumes) {
  const std::string cut = m_names[4];
  ScriptedH2Server::Options options = Options();
  options.cutNoError = "/" + cut;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  const BatchResult first = Fetch(server, NoRetries());
  ExpectArrived(first, cut);
  EXPECT_EQ(first.outcomes[4].error, FetchError::kStreamReset)
      << FetchErrorName(first.outcomes[4].error);
  EXPECT_FALSE(fs::exists(m_book / cut));
  const Bytes whole = ReadFileBytes(m_served / cut);
  EXPECT_EQ(ReadFileBytes(m_book / (cut + ".tmp")),
            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));

  ExpectArrived(Fetch(server, NoRetries()));
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests()) {
    if (request.path == "/" + cut) ranges.push_back(request.Header("range"));
  }
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"", "bytes=" + std::to_string(whole.size() / 2) + "-"}));
}

// A trailer block after the whole body ends it; its fields are nobody's.
TEST_F(Http2FailureTest, ATrailerEndsTheBodyAndItsFieldsAreIgnored) {
  ScriptedH2Server::Options options = Options();
  options.trailers = true;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  ExpectArrived(Fetch(server, NoRetries()));
  EXPECT_EQ(server.Requests().size(), m_names.size());
}

// What ended a stream is named: a reset, an answer that cannot be read; never a connection
// closed without a response, which it was not.
TEST_F(Http2FailureTest, AResetOrUnreadableAnswerIsNamedForWhatItWas) {
  struct Case {
    const char* what;
    void (*set)(ScriptedH2Server::Options&, const std::string& path);
    FetchError error;
  };
  const Case cases[] = {
      {"reset before its head",
       [](ScriptedH2Server::Options& o, const std::string& path) { o.resetBeforeHead = path; },
       FetchError::kStreamReset},
      {"a length that is no number",
       [](ScriptedH2Server::Options& o, const std::string& path) { o.malformed = path; },
       FetchError::kBadResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyBook();
    ScriptedH2Server::Options options = Options();
    c.set(options, "/" + m_names[7]);
    ScriptedH2Server server(m_served.Path(), options);
    ASSERT_TRUE(server.Started());
    const BatchResult result = Fetch(server, NoRetries());
    ExpectArrived(result, m_names[7]);
    EXPECT_EQ(result.outcomes[7].error, c.error) << FetchErrorName(result.outcomes[7].error);
    EXPECT_STRNE(FetchErrorInfo(result.outcomes[7].error).text.zh,
                 FetchErrorInfo(FetchError::kNoResponse).text.zh);
    EXPECT_FALSE(fs::exists(m_book / m_names[7]));
  }
}

// A server that allows no stream at all and leaves those sent before it said so unanswered:
// the wait for them is bounded, the connection given up, and the book comes over HTTP/1.1.
TEST_F(Http2FailureTest, AServerThatAllowsNoStreamIsAskedOverHttp11WithinTheWait) {
  ScriptedH2Server::Options options = Options();
  options.maxStreams = 0;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  RequestSettings requests = NoRetries();
  requests.receiveWaitSeconds = 2;
  const auto start = std::chrono::steady_clock::now();
  ExpectArrived(Fetch(server, requests));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  int overHttp11 = 0;
  for (const auto& request : server.Requests()) {
    if (request.protocol == "http/1.1") ++overHttp11;
    if (request.protocol == "h2") {
      EXPECT_NE(request.action, "served");
    }
  }
  EXPECT_EQ(overHttp11, static_cast<int>(m_names.size()));
}

// A connection that a middlebox stops passing on: once a stream's wait runs out it carries
// nothing more (its PING goes unanswered), and the files come over a new connection.
TEST_F(Http2FailureTest, AConnectionThatWentSilentIsAbandonedForANewOne) {
  ScriptedH2Server::Options options = Options();
  options.dropAfter = 3;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  RequestSettings requests;
  requests.receiveWaitSeconds = 2;
  requests.retry.firstPause = std::chrono::milliseconds(10);
  const auto start = std::chrono::steady_clock::now();
  ExpectArrived(Fetch(server, requests));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  int dropped = 0;
  int servedLater = 0;
  for (const auto& request : server.Requests()) {
    if (request.connection == 1 && request.action == "dropped") ++dropped;
    if (request.connection > 1 && request.action == "served") ++servedLater;
  }
  EXPECT_EQ(dropped, 1);  // nothing was sent on it after the wait ran out
  EXPECT_GE(servedLater, static_cast<int>(m_names.size()) - 3);
}

// Connections a GOAWAY ended are let go at once: their sockets do not pile up over a book.
TEST_F(Http2FailureTest, ConnectionsThatWentAwayAreLetGoAtOnce) {
  ScriptedH2Server::Options options = Options();
  options.goawayAfter = 1;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  const int before = OpenSocketCount();
  const RequestSettings requests = NoRetries();
  Engine engine(kDefaultParallelism, nullptr, requests);
  ExpectArrived(RunBatch(engine, Jobs(server)));
  std::set<int> connections;
  for (const auto& request : server.Requests()) connections.insert(request.connection);
  ASSERT_GE(connections.size(), m_names.size());
  // The engine is still there: only the connection in use (if any) may stay.
  EXPECT_LE(OpenSocketCount() - before, 1);
}

// Every request the server sees waits for the host's turn, those sent again after a refusal
// or a GOAWAY too: none closer than a spacing to the one two before (which leaves room for
// one the server read late).
TEST_F(Http2FailureTest, RequestsSentAgainKeepTheRate) {
  ScriptedH2Server::Options options = Options();
  options.refuseFirst = 3;
  options.goawayAfter = 3;
  ScriptedH2Server server(m_served.Path(), options);
  ASSERT_TRUE(server.Started());
  RequestSettings requests = NoRetries();
  requests.maxRequestsPerSecond = 5;
  ExpectArrived(Fetch(server, requests));
  std::vector<long long> arrivals;
  int refused = 0;
  for (const auto& request : server.Requests()) {
    arrivals.push_back(request.ms);
    if (request.action == "refused") ++refused;
  }
  EXPECT_EQ(refused, 3);
  std::sort(arrivals.begin(), arrivals.end());
  for (std::size_t i = 2; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 2], 199) << i;
  }
}

// -j bounds the files under way over HTTP/2 as over HTTP/1.1; without it a connection
// carries several at once (how many depends on how fast the requests come: at least two on
// the slowest machine, a sanitizer's).
TEST_F(Http2FailureTest, AGivenParallelismBoundsTheStreams) {
  struct Case {
    std::optional<int> parallelism;
    int mostAtOnce;  // the most others open when one came: at most, or at least
  };
  for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{kDefaultParallelism, 1}}) {
    SCOPED_TRACE(c.parallelism.value_or(0));
    EmptyBook();
    ScriptedH2Server server(m_served.Path(), Options());
    ASSERT_TRUE(server.Started());
    ExpectArrived(Fetch(server, NoRetries(), c.parallelism));
    int most = 0;
    for (const auto& request : server.Requests()) {
      EXPECT_EQ(request.protocol, "h2");
      most = std::max(most, request.open);
    }
    if (c.parallelism) {
      EXPECT_LE(most, c.mostAtOnce);
    } else {
      EXPECT_GE(most, c.mostAtOnce);
    }
  }
}

// A host that never finishes a secure handshake, silent or passing it on a byte at a time,
// costs a connect wait per round of connections, not one per connection: the run ends
// within five waits by default and eight with one connection at a time (75 s and 120 s at
// the 15 s wait), every file saying why.
TEST_F(Http2FailureTest, AHostThatNeverFinishesTheHandshakeEndsTheRunWithinAFewWaits) {
  // Takes each connection and reads what comes, answering nothing, until the client goes.
  LoopbackListener silent("silent", [&silent](sockplat::Handle connection) {
    return [&silent, connection] {
      std::uint8_t buffer[4096];
      while (testsockets::Wait(connection, false, silent.StopSignal(), -1) ==
                 testsockets::Woken::kReady &&
             sockplat::Recv(connection, buffer, sizeof buffer) > 0) {
      }
      sockplat::CloseSocket(connection);
    };
  });
  TlsScriptedServer dripping(
      {ScriptedServer::Close()},
      {m_certs.Certificate("server"), m_certs.Key("server"), true, std::chrono::milliseconds(50)});
  ASSERT_TRUE(dripping.Started());
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  struct Case {
    const char* what;
    std::string base;
    std::optional<int> parallelism;
    std::chrono::seconds most;
  };
  const std::string silentBase = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  const Case cases[] = {
      {"silent", silentBase, kDefaultParallelism, std::chrono::seconds(5)},
      {"silent, -j 1", silentBase, 1, std::chrono::seconds(8)},
      {"dripping", dripping.BaseUrl(), kDefaultParallelism, std::chrono::seconds(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestSettings requests;
    requests.connectWaitSeconds = 1;
    requests.retry.firstPause = std::chrono::milliseconds(20);
    std::vector<FileJob> jobs;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      jobs.push_back({c.base + name, name, (m_book / name).string()});
    }
    Engine engine(c.parallelism, nullptr, requests);
    const auto start = std::chrono::steady_clock::now();
    const BatchResult result = RunBatch(engine, jobs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.most);
    for (const FileResult& outcome : result.outcomes) {
      EXPECT_TRUE(outcome.error == FetchError::kHostSilent ||
                  outcome.error == FetchError::kResponseTimedOut)
          << FetchErrorName(outcome.error);
    }
  }
}

}  // namespace

}  // namespace bf

// Secure peers that misbehave below HTTP, served by a scripted TLS server with the test
// certificates: a handshake passed on a byte at a time, a stream cut without close_notify.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "http/FileFetch.h"
#include "http/TlsConnection.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TlsScriptedServer.h"

namespace bf {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = ScriptedServer;

class TlsMisbehaviourTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_certs.Made()); }

  TlsScriptedServer::Options Serving(bool closeNotify = true,
                                     std::chrono::milliseconds drip = 0ms) const {
    return {m_certs.Certificate("server"), m_certs.Key("server"), closeNotify, drip};
  }

  FileResult Fetch(const std::string& url, RequestSettings settings = {}) {
    FileRequest options;
    options.localPath = Target().string();
    settings.retry.pause = [](std::chrono::milliseconds) {};
    FreshConnectionSource source;
    options.url = url;
    return FetchFile(source, options, settings);
  }

  fs::path Target() const { return m_out / "p.jpg"; }

  TestCertificates m_certs;
  ScopedEnv m_trust{"SSL_CERT_FILE", m_certs.Ca().string()};
  TempDir m_out;
};

}  // namespace

// A handshake whose answer comes a byte every 50 ms (a minute in all) never goes silent for
// a whole receive wait: the connect bound ends it, and the low-speed rule sooner.
TEST_F(TlsMisbehaviourTest, AHandshakeDrippedAByteAtATimeIsBounded) {
  TlsScriptedServer server({S::Send(Response("200 OK", "x")), S::Close()},
                           Serving(true, 50ms));
  ASSERT_TRUE(server.Started());
  const std::optional<Url> url = ParseUrl(server.BaseUrl() + "p.jpg");
  ASSERT_TRUE(url);

  TlsConnection connection;
  connection.SetConnectWait(2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.Open(*url), FetchError::kResponseTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(connection.IsOpen());

  RequestSettings settings;
  settings.limits.lowSpeedBytes = 1000;
  settings.limits.lowSpeedTime = 1000ms;
  start = std::chrono::steady_clock::now();
  const FileResult r = Fetch(server.BaseUrl() + "p.jpg", settings);
  EXPECT_EQ(r.error, FetchError::kTooSlow) << FetchErrorName(r.error);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(fs::is_empty(m_out.Path()));
}

// A body framed by the connection's end is whole only when the stream ends with close_notify;
// one with framing of its own is judged by it, close_notify or not.
TEST_F(TlsMisbehaviourTest, OnlyCloseNotifyEndsABodyFramedByTheClose) {
  const std::string body = "\xFF\xD8\xFF" + Pattern(5391);
  const std::string byClose = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string response;
    bool closeNotify;
    bool whole;
  };
  const Case cases[] = {
      {"by the close, with close_notify", byClose + body, true, true},
      {"by the close, cut without close_notify", byClose + body.substr(0, 2000), false, false},
      {"by the close, all of it without close_notify", byClose + body, false, false},
      {"by its length, without close_notify", Response("200 OK", body), false, true},
      {"chunked, without close_notify",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1512\r\n" + body + "\r\n0\r\n\r\n",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsScriptedServer server({S::Send(c.response), S::Close()}, Serving(c.closeNotify));
    ASSERT_TRUE(server.Started());
    RequestSettings settings;
    settings.retry.maxRetries = 1;
    const FileResult r = Fetch(server.BaseUrl() + "p.jpg", settings);
    if (c.whole) {
      EXPECT_TRUE(r.Ok()) << FetchErrorName(r.error);
      EXPECT_EQ(ReadFileText(Target()), body);
      fs::remove(Target());
      continue;
    }
    // Never given the final name; kept for the next run, which continues it.
    EXPECT_EQ(r.error, FetchError::kBodyCutShort) << FetchErrorName(r.error);
    EXPECT_EQ(r.attempts, 2);
    EXPECT_FALSE(fs::exists(Target()));
    const std::string kept = ReadFileText(Target().string() + ".tmp");
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    TlsScriptedServer rest(
        [&](const std::string& request) {
          EXPECT_NE(request.find("Range: bytes=" + std::to_string(kept.size()) +
                                 "-\r\nIf-Range: \"v1\"\r\n"),
                    std::string::npos)
              << request;
          // All of it came: "nothing past your bytes" makes the partial file whole.
          if (kept.size() == body.size()) {
            return S::Script{S::Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
                                     "bytes */5394\r\nContent-Length: 0\r\n\r\n")};
          }
          return S::Script{
              S::Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                      std::to_string(kept.size()) + "-5393/5394\r\n\r\n" +
                      body.substr(kept.size())),
              S::Close()};
        },
        Serving(false));
    const FileResult resumed = Fetch(rest.BaseUrl() + "p.jpg");
    EXPECT_TRUE(resumed.Ok()) << FetchErrorName(resumed.error);
    EXPECT_EQ(ReadFileText(Target()), body);
    fs::remove(Target());
  }
}

}  // namespace bf

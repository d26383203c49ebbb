// The per-file fetch against private nginx servers: HTTPS with a test CA made at test time,
// certificates that must be refused, and redirects from nginx's return rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http/Cookies.h"
#include "http/FileFetch.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

class TlsNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_certs.Made());
    fs::create_directories(m_root / "files");
    WriteFileBytes(m_root / "files/page.jpg", m_body);
  }

  FileResult Fetch(const std::string& url) {
    RequestSettings settings;
    settings.retry.pause = [](std::chrono::milliseconds) {};
    FileRequest options;
    options.localPath = (m_out / "page.jpg").string();
    options.url = url;
    return FetchFile(m_source, options, settings);
  }

  const std::string m_body = std::string("\xFF\xD8\xFF", 3) + std::string(70000, 'p') + "end";
  TestCertificates m_certs;
  TempDir m_root;
  TempDir m_out;
  FreshConnectionSource m_source;
};

TEST_F(TlsNginxTest, FetchesOverTlsWithTheTrustedTestCa) {
  NginxServer server(m_root.Path(), m_certs.Serving("server"));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());

  const FileResult result = Fetch(server.BaseUrl() + "files/page.jpg");
  ASSERT_TRUE(result.Ok()) << FetchErrorName(result.error) << " " << result.detail;
  EXPECT_EQ(ReadFileText(m_out / "page.jpg"), m_body);

  // A partial file left before is continued over TLS too.
  fs::remove(m_out / "page.jpg");
  WriteFileBytes(m_out / "page.jpg.tmp", m_body.substr(0, 1000));
  ASSERT_TRUE(Fetch(server.BaseUrl() + "files/page.jpg").Ok());
  EXPECT_EQ(ReadFileText(m_out / "page.jpg"), m_body);
}

// Each is refused at the handshake, named, not retried, and nothing is written.
TEST_F(TlsNginxTest, CertificatesThatCannotBeTrustedAreRefused) {
  struct Case {
    const char* certificate;
    bool trustTestCa;
    const char* reason;  // part of OpenSSL's words
  };
  const Case cases[] = {
      {"untrusted", true, "local issuer"},
      {"server", false, "local issuer"},  // the test CA is not in the system's store
      {"other-name", true, "mismatch"},
      {"expired", true, "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    NginxServer server(m_root.Path(), m_certs.Serving(c.certificate));
    ASSERT_TRUE(server.Started()) << server.ErrorLog();
    // An empty file trusts nothing.
    WriteFileBytes(m_out / "empty.pem", "");
    ScopedEnv trust("SSL_CERT_FILE",
                    c.trustTestCa ? m_certs.Ca().string() : (m_out / "empty.pem").string());
    ScopedEnv noDir("SSL_CERT_DIR", (m_out / "no-such-dir").string());
    const FileResult result = Fetch(server.BaseUrl() + "files/page.jpg");
    EXPECT_EQ(result.error, FetchError::kCertificate) << FetchErrorName(result.error);
    EXPECT_NE(result.detail.find(c.reason), std::string::npos) << result.detail;
    EXPECT_EQ(result.attempts, 1);
    EXPECT_FALSE(fs::exists(m_out / "page.jpg"));
    EXPECT_FALSE(fs::exists(m_out / "page.jpg.tmp"));
  }
}

// Every redirect code, absolute and relative Locations with dot segments, plain HTTP sent to
// HTTPS, and a loop that ends at the hop limit.
TEST_F(TlsNginxTest, FollowsRedirectsOfEveryCodeAcrossSchemesAndStopsALoop) {
  const std::string rules =
      "location = /r301 { return 301 /files/page.jpg; }\n"
      "location = /r302 { return 302 /x/../files/./page.jpg; }\n"
      "location = /r303 { return 303 /r307; }\n"
      "location = /r307 { return 307 /r308; }\n"
      "location = /r308 { return 308 /files/page.jpg; }\n"
      "location = /deep/relative { absolute_redirect off; return 302 ../files/page.jpg; }\n"
      "location = /loop { return 302 /loop; }\n"
      "location = /two { return 302 /loop2; }\n"
      "location = /loop2 { return 302 /two; }\n";
  NginxServer secure(m_root.Path(), m_certs.Serving("server", rules));
  ASSERT_TRUE(secure.Started()) << secure.ErrorLog();
  NginxServer plain(m_root.Path(),
                    {{}, {}, "location / { return 301 " + secure.BaseUrl() + "r302; }\n"});
  ASSERT_TRUE(plain.Started()) << plain.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());

  struct Case {
    std::string url;
    FetchError error;
    int redirects;
  };
  const Case cases[] = {
      {secure.BaseUrl() + "r301", FetchError::kNone, 1},
      {secure.BaseUrl() + "r302", FetchError::kNone, 1},
      {secure.BaseUrl() + "r303", FetchError::kNone, 3},
      {secure.BaseUrl() + "deep/relative", FetchError::kNone, 1},
      {plain.BaseUrl() + "shelf/vol7/1/Default.html", FetchError::kNone, 2},
      {secure.BaseUrl() + "loop", FetchError::kTooManyRedirects, 5},
      {secure.BaseUrl() + "two", FetchError::kTooManyRedirects, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const FileResult result = Fetch(c.url);
    EXPECT_EQ(result.error, c.error) << FetchErrorName(result.error);
    EXPECT_EQ(result.redirects, c.redirects);
    if (c.error == FetchError::kNone) {
      EXPECT_EQ(result.finalUrl, secure.BaseUrl() + "files/page.jpg");
      EXPECT_EQ(ReadFileText(m_out / "page.jpg"), m_body);
    } else {
      EXPECT_EQ(result.attempts, 6);  // the first request and five hops
    }
    fs::remove(m_out / "page.jpg");
    // A redirect's own body never reaches the file.
    EXPECT_FALSE(fs::exists(m_out / "page.jpg.tmp"));
  }

  // A partial file left before is continued at the final address.
  WriteFileBytes(m_out / "page.jpg.tmp", m_body.substr(0, 5000));
  const FileResult resumed = Fetch(plain.BaseUrl() + "anything");
  EXPECT_TRUE(resumed.Ok()) << FetchErrorName(resumed.error);
  EXPECT_EQ(resumed.attempts, 3);
  EXPECT_EQ(ReadFileText(m_out / "page.jpg"), m_body);
}

// From https to plain http nothing of the secure page goes along in the clear: no Referer
// (its query string least of all) and no cookie given for the https page or marked secure.
TEST_F(TlsNginxTest, ARedirectToPlainHttpCarriesNoRefererAndNoSecureCookie) {
  ScriptedServer plain({ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"),
                        ScriptedServer::Close()});
  NginxServer secure(m_root.Path(),
                     m_certs.Serving("server", "location = /down { return 302 " +
                                                   plain.BaseUrl() + "p.jpg; }\n"));
  ASSERT_TRUE(secure.Started()) << secure.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());

  std::vector<Cookie> cookies = CookiesForHost("session=s1", "127.0.0.1", true);
  const std::vector<Cookie> fromFile = ReadCookieFile(
      "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecret\tx\n127.0.0.1\tFALSE\t/\tFALSE\t0\topen\ty\n", 0);
  cookies.insert(cookies.end(), fromFile.begin(), fromFile.end());
  RequestSettings settings;
  settings.retry.pause = [](std::chrono::milliseconds) {};
  settings.cookies = cookies;
  FileRequest options;
  options.localPath = (m_out / "page.jpg").string();
  options.referer = secure.BaseUrl() + "shelf/vol7/1/Default.html?token=abc";
  options.url = secure.BaseUrl() + "down";
  const FileResult result = FetchFile(m_source, options, settings);

  ASSERT_TRUE(result.Ok()) << FetchErrorName(result.error);
  EXPECT_EQ(result.redirects, 1);
  EXPECT_EQ(plain.Received(0),
            "GET /p.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(plain.Port()) +
                "\r\n"
                "Connection: Keep-Alive\r\n"
                "Cookie: open=y\r\n"
                "\r\n");
}

}  // namespace

}  // namespace bf

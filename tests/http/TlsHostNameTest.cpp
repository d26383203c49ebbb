// An international host name over TLS: the certificate is checked for its ASCII form, which
// the Host line carries too.

#include <gtest/gtest.h>

#include <string>

#include "http/FileFetch.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TlsScriptedServer.h"

namespace bf {

using S = ScriptedServer;

// The certificate names xn--bcher-kva.example alone: it holds for bücher.example in any letter
// case and for its ASCII form written out, and for no other name.
TEST(TlsHostName, TheCertificateIsCheckedForTheAsciiForm) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());
  TlsScriptedServer server({S::Send(Response("200 OK", "x")), S::Close()},
                           {certs.Certificate("idn"), certs.Key("idn")});
  ASSERT_TRUE(server.Started());
  const std::string base = server.BaseUrl();  // "https://127.0.0.1:PORT/"
  const std::string port = base.substr(base.rfind(':') + 1, base.size() - base.rfind(':') - 2);
  struct Case {
    std::string host;
    FetchError error;
  };
  const Case cases[] = {
      {"bücher.example", FetchError::kNone},
      {"BÜCHER.example", FetchError::kNone},
      {"xn--bcher-kva.example", FetchError::kNone},
      {"böcher.example", FetchError::kCertificate},
  };
  TempDir out;
  int connection = 0;
  for (const Case& c : cases) {
    LoopbackNames names;
    FileRequest options;
    options.localPath = (out.Path() / "p.jpg").string();
    RequestSettings settings;
    settings.retry.maxRetries = 0;
    options.url = "https://" + c.host + ":" + port + "/p.jpg";
    const FileResult result = FetchFile(names, options, settings);
    EXPECT_EQ(result.error, c.error) << c.host << " " << FetchErrorName(result.error);
    if (result.error == FetchError::kNone) {
      EXPECT_NE(server.Request(connection).find("\r\nHost: xn--bcher-kva.example:" + port + "\r\n"),
                std::string::npos)
          << c.host;
    }
    ++connection;
  }
}

}  // namespace bf

// The scripted HTTP/2 server, driven by curl (built with nghttp2) trusting the test CA: it
// serves the same files over h2 and http/1.1, answers ranges and conditional requests, and
// its scenarios and request log do what the client tests will rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedH2Server.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

namespace fs = std::filesystem;

// One protocol as seen three ways: the curl switch that asks for it, curl's own name for it, and
// the name the server logs.
struct Protocol {
  const char* curlFlag;
  const char* curlVersion;  // as curl's %{http_version} prints it
  const char* logged;
};
const Protocol kProtocols[] = {{"--http2", "2", "h2"}, {"--http1.1", "1.1", "http/1.1"}};

// The value of a header field in curl's --dump-header output, or "".
std::string DumpedHeader(const std::string& dump, const std::string& name) {
  std::size_t start = 0;
  // Lines are taken up to each LF, so a last line with no LF is never examined.
  for (std::size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = dump.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string field = line.substr(0, colon);
    // Names are lowercased before comparing, so callers pass name in lowercase. The first matching
    // line wins.
    std::transform(field.begin(), field.end(), field.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (field == name) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

// Each test serves a 3,000,000-byte file from m_root and saves curl's output under m_out. SetUp
// skips the test when curl cannot speak HTTP/2.
class ScriptedH2ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_certs.Made());
    std::string version;
    if (RunProgram({"curl", "--version"}, &version) != 0 ||
        version.find("HTTP2") == std::string::npos) {
      GTEST_SKIP() << "this curl speaks no HTTP/2";
    }
    // Several times the default flow-control window, and no byte pattern that repeats it.
    m_body.resize(3'000'000);
    for (std::size_t i = 0; i < m_body.size(); ++i) {
      m_body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    fs::create_directories(m_root / "files");
    // The served URL path files/book.bin maps to this file under m_root.
    WriteFileBytes(m_root / "files/book.bin", m_body);
  }

  // Options with the server certificate and key signed by the test CA, which Curl trusts.
  ScriptedH2Server::Options Serving() const {
    ScriptedH2Server::Options options;
    options.certificate = m_certs.Certificate("server");
    options.key = m_certs.Key("server");
    return options;
  }

  // Runs curl trusting the test CA; returns what -w printed, e.g. "2 200\n" per transfer,
  // or "failed" when curl did not succeed.
  std::string Curl(std::vector<std::string> args) {
    // Errors are still reported while progress output is silenced, and --max-time keeps a stuck
    // transfer from hanging the test for more than 30 seconds.
    std::vector<std::string> argv = {"curl", "-sS", "--no-progress-meter", "--max-time", "30"};
    argv.insert(argv.end(), {"--cacert", m_certs.Ca().string()});
    argv.insert(argv.end(), {"-w", "%{http_version} %{http_code}\n"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // A failed run still returns what curl printed after "failed ", so a mismatch shows it.
    return RunProgram(argv, &out) == 0 ? out : "failed " + out;
  }

  std::string m_body;
  TestCertificates m_certs;
  TempDir m_root;
  TempDir m_out;
};

TEST_F(ScriptedH2ServerTest, ServesAFileWholeOverEitherProtocolAndLogsTheRequest) {
  ScriptedH2Server server(m_root.Path(), Serving());
  ASSERT_TRUE(server.Started());
  // Quote, backslash and a non-ASCII letter pass the log's escaping.
  const std::string referer = "https://127.0.0.1/a\"b\\c\xC3\xA9";
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.logged);
    // The first two letters of the logged name give distinct files, "h2.bin" and "ht.bin".
    const fs::path out = m_out / (std::string(p.logged).substr(0, 2) + ".bin");
    EXPECT_EQ(Curl({p.curlFlag, "-H", "Referer: " + referer, "-o", out.string(),
                    server.BaseUrl() + "files/book.bin?x=1"}),
              std::string(p.curlVersion) + " 200\n");
    EXPECT_TRUE(ReadFileText(out) == m_body);

    const ScriptedH2Server::Request last = server.Requests().back();
    EXPECT_EQ(last.protocol, p.logged);
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.path, "/files/book.bin?x=1");
    EXPECT_EQ(last.action, "served");
    // The first request on each connection is logged as stream 1 for http/1.1 as well.
    EXPECT_EQ(last.stream, 1);
    EXPECT_EQ(last.Header("referer"), referer);
    // HTTP/2 carries the host in the :authority pseudo-header and HTTP/1.1 in Host, with the same
    // value.
    EXPECT_EQ(last.Header(std::string(p.logged) == "h2" ? ":authority" : "host"),
              "127.0.0.1:" + std::to_string(server.Port()));
  }
  const std::vector<ScriptedH2Server::Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each curl run opens its own connection, and connections are numbered from 1 in order.
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
}

TEST_F(ScriptedH2ServerTest, AnswersRangesAndConditionalRequestsInEitherProtocol) {
  ScriptedH2Server server(m_root.Path(), Serving());
  ASSERT_TRUE(server.Started());
  const std::string url = server.BaseUrl() + "files/book.bin";
  const std::string size = std::to_string(m_body.size());
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.logged);
    const std::string status = std::string(p.curlVersion) + " ";
    const fs::path out = m_out / "part.bin";
    const fs::path head = m_out / "head.txt";
    // -D writes the response head to head.txt so that its fields can be read back below.
    EXPECT_EQ(Curl({p.curlFlag, "-H", "Range: bytes=1000-", "-D", head.string(), "-o", out.string(),
                    url}),
              status + "206\n");
    EXPECT_TRUE(ReadFileText(out) == m_body.substr(1000));
    const std::string dump = ReadFileText(head);
    // For 3,000,000 bytes the range ends at 2999999 of 3000000.
    EXPECT_EQ(DumpedHeader(dump, "content-range"),
              "bytes 1000-" + std::to_string(m_body.size() - 1) + "/" + size);
    const std::string etag = DumpedHeader(dump, "etag");
    const std::string lastModified = DumpedHeader(dump, "last-modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(lastModified.empty());

    // The validators from the 206 answer, sent back, match the unchanged file and give 304.
    EXPECT_EQ(Curl({p.curlFlag, "-H", "If-None-Match: " + etag, "-o", out.string(), url}),
              status + "304\n");
    EXPECT_EQ(
        Curl({p.curlFlag, "-H", "If-Modified-Since: " + lastModified, "-o", out.string(), url}),
        status + "304\n");
    // A validator that does not match gets the whole file, and the log keeps the header name in
    // lowercase.
    EXPECT_EQ(Curl({p.curlFlag, "-H", "If-None-Match: \"other\"", "-o", out.string(), url}),
              status + "200\n");
    EXPECT_EQ(server.Requests().back().Header("if-none-match"), "\"other\"");
  }
}

TEST_F(ScriptedH2ServerTest, OneStreamAtATimeStillServesParallelTransfers) {
  ScriptedH2Server::Options options = Serving();
  options.maxStreams = 1;
  ScriptedH2Server server(m_root.Path(), options);
  ASSERT_TRUE(server.Started());
  // -Z runs all five transfers at once. The query string i makes each path distinct, so the log
  // can tell them apart.
  std::vector<std::string> args = {"--http2", "-Z", "--parallel-max", "5"};
  for (int i = 0; i < 5; ++i) {
    args.insert(args.end(), {"-o", (m_out / std::to_string(i)).string(),
                             server.BaseUrl() + "files/book.bin?" + std::to_string(i)});
  }
  std::string allOk;
  for (int i = 0; i < 5; ++i) allOk += "2 200\n";
  EXPECT_EQ(Curl(args), allOk);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReadFileText(m_out / std::to_string(i)) == m_body);

  // Streams curl opened before it knew the limit wait for their turn or are refused (then
  // asked again); each transfer is answered once.
  std::multiset<std::string> answered;
  for (const ScriptedH2Server::Request& r : server.Requests()) {
    EXPECT_EQ(r.protocol, "h2");
    EXPECT_TRUE(r.action == "served" || r.action == "queued" || r.action == "refused-over-limit")
        << r.action;
    // Refused entries are left out because curl asks again. The multiset counts duplicates, so 5
    // entries with 5 distinct paths mean each path was answered once.
    if (r.action != "refused-over-limit") answered.insert(r.path);
  }
  EXPECT_EQ(answered.size(), 5u);
  EXPECT_EQ(std::set<std::string>(answered.begin(), answered.end()).size(), 5u);
}

TEST_F(ScriptedH2ServerTest, RefusedAndHttp11RequiredStreamsAreAnsweredAndLogged) {
  using Log = std::vector<std::pair<std::string, std::string>>;  // protocol, action
  struct Case {
    const char* name;
    int refuseFirst;
    bool http11Required;
    const char* curlResult;  // curl asks again after either answer
    Log log;
  };
  // With refuseFirst 2, the first two streams are refused and the third is served.
  const Log refusedTwice = {{"h2", "refused"}, {"h2", "refused"}, {"h2", "served"}};
  // After http11-required, curl asks again over HTTP/1.1 and gets the file there.
  const Log fellBack = {{"h2", "http11-required"}, {"http/1.1", "served"}};
  const Case cases[] = {
      {"refuse-first", 2, false, "2 200\n", refusedTwice},
      {"http11-required", 0, true, "1.1 200\n", fellBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedH2Server::Options options = Serving();
    options.refuseFirst = c.refuseFirst;
    options.http11Required = c.http11Required;
    ScriptedH2Server server(m_root.Path(), options);
    ASSERT_TRUE(server.Started());
    const fs::path out = m_out / "book.bin";
    EXPECT_EQ(Curl({"--http2", "-o", out.string(), server.BaseUrl() + "files/book.bin"}),
              c.curlResult);
    EXPECT_TRUE(ReadFileText(out) == m_body);
    Log log;
    for (const ScriptedH2Server::Request& r : server.Requests()) {
      log.emplace_back(r.protocol, r.action);
    }
    // The log keeps the order in which the requests arrived, so the sequence is compared whole.
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace

}  // namespace bf

// The engine over HTTPS against nginx: HTTP/2 when the server offers it (one connection,
// across the GOAWAYs of a small keepalive_requests), HTTP/1.1 when it does not or when told,
// and every per-file rule over streams: reruns answered 304, a partial file resumed, cancel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/ValidatorStore.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

// Fixture: sixty files of random bytes under pages/, served by nginx over TLS, with a book folder
// for the engine's output and a log folder for nginx's access log. The fixed seed makes the bytes
// the same on every run. Sizes are 2000 + (i * 7919) % 150000 bytes, so i = 1 gives 9919 and all
// fall between 2000 and 151999.
class Http2NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_certs.Made());
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) {
      const std::string name = "pages/" + std::to_string(i) + ".jpg";
      std::string body(static_cast<std::size_t>(2000 + (i * 7919) % 150000), '\0');
      for (char& c : body) c = static_cast<char>(random());
      // The names carry the pages/ folder, so it has to exist before the first write.
      fs::create_directories((m_served / name).parent_path());
      WriteFileBytes(m_served / name, body);
      m_names.push_back(name);
    }
    // Made up front so every job's destination path already has its folder.
    fs::create_directories(m_book / "pages");
  }

  // Served over TLS, logged; `extra` goes into the server block.
  NginxOptions Options(bool http2, const std::string& extra = {}) const {
    // Every request goes to the one access log that Log() reads. `extra` is appended after that
    // directive, so a test can add keepalive_requests or limit_rate.
    NginxOptions options = m_certs.Serving(
        "server", "access_log " + (m_logs / "access.log").string() + " protocols;\n" + extra);
    options.http2 = http2;
    return options;
  }

  std::vector<FileJob> Jobs(const NginxServer& server) const {
    std::vector<FileJob> jobs;
    for (const std::string& name : m_names) {
      jobs.push_back({server.BaseUrl() + name, name, (m_book / name).string()});
    }
    return jobs;
  }

  // The requests logged so far, once every file of the book has its line; then the log is
  // emptied (not removed: nginx goes on appending to the file it holds open).
  std::vector<AccessLogLine> Log() const {
    std::vector<AccessLogLine> lines = ReadAccessLog(m_logs / "access.log", m_names.size());
    std::ofstream(m_logs / "access.log", std::ios::trunc);
    return lines;
  }

  // Checks each file's outcome and then compares its bytes with the served copy. A failure names
  // the file and its error.
  void ExpectBookArrived(const BatchResult& result) const {
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      EXPECT_TRUE(result.outcomes[i].Ok())
          << m_names[i] << ": " << FetchErrorName(result.outcomes[i].error);
      EXPECT_EQ(ReadFileBytes(m_book / m_names[i]), ReadFileBytes(m_served / m_names[i]))
          << m_names[i];
    }
  }

  TestCertificates m_certs;
  TempDir m_served;
  TempDir m_book;
  TempDir m_logs;
  std::vector<std::string> m_names;
};

// The first run stores validators and the second run sends them back, so nginx answers the whole
// rerun with 304s.
TEST_F(Http2NginxTest, ABookComesOverHttp2AcrossGoAwaysAndARerunIsAnswered304) {
  // nginx ends each connection with a GOAWAY after 7 streams: 60 files cross it 8 times.
  NginxServer server(m_served.Path(), Options(true, "keepalive_requests 7;"));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  const RequestSettings requests;
  {
    ValidatorStore validators(m_book.Path().string());
    Engine engine(kDefaultParallelism, &validators, requests);
    const BatchResult result = RunBatch(engine, Jobs(server));
    ExpectBookArrived(result);
    for (const FileResult& outcome : result.outcomes) EXPECT_EQ(outcome.status, 200);
    // Saved so the second ValidatorStore, opened on the same folder, loads them and the rerun's
    // requests become conditional.
    EXPECT_TRUE(validators.Save());
  }
  std::vector<AccessLogLine> log = Log();
  ASSERT_EQ(log.size(), m_names.size());
  std::set<std::string> connections;
  for (const AccessLogLine& line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
    connections.insert(line.connection);
  }
  // 60 files at 7 streams per connection need at least ceil(60 / 7) = 9 connections: eight full
  // ones and one carrying the last 4.
  EXPECT_GE(connections.size(), 9u);  // every GOAWAY crossed on a fresh connection

  ValidatorStore validators(m_book.Path().string());
  Engine engine(kDefaultParallelism, &validators, requests);
  const BatchResult rerun = RunBatch(engine, Jobs(server));
  // A 304 carries no body, so no bytes are counted.
  EXPECT_EQ(rerun.bytes, 0);
  for (const FileResult& outcome : rerun.outcomes) EXPECT_TRUE(outcome.notModified);
  log = Log();
  ASSERT_EQ(log.size(), m_names.size());
  for (const AccessLogLine& line : log) {
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    EXPECT_EQ(line.status, 304);
  }
}

// The first half of file 3 is left as its .tmp partial file, so the engine should ask for only the
// rest.
TEST_F(Http2NginxTest, APartialFileIsResumedWithARangeOverHttp2) {
  NginxServer server(m_served.Path(), Options(true));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  const std::string whole = ReadFileText(m_served / m_names[3]);
  // `whole.size() / 2` bytes: for file 3 (23757 bytes) that is 11878.
  WriteFileBytes(m_book / (m_names[3] + ".tmp"), whole.substr(0, whole.size() / 2));
  const RequestSettings requests;
  Engine engine(kDefaultParallelism, nullptr, requests);
  ExpectBookArrived(RunBatch(engine, Jobs(server)));
  EXPECT_FALSE(fs::exists(m_book / (m_names[3] + ".tmp")));
  int parts = 0;
  for (const AccessLogLine& line : Log()) {
    EXPECT_EQ(line.protocol, "HTTP/2.0");
    if (line.status == 206) {
      ++parts;
      EXPECT_EQ(line.uri, "/" + m_names[3]);
    }
  }
  // Only the file with a partial file is fetched with a range. Every other file is a plain whole
  // response, so exactly one 206 is logged.
  EXPECT_EQ(parts, 1);
}

// The engine is started without Join so the test can cancel it while the throttled streams are
// still running.
TEST_F(Http2NginxTest, CancelResetsTheStreamsAndKeepsEveryPartialFile) {
  // Slow enough that every stream is still under way when the cancel comes.
  NginxServer server(m_served.Path(), Options(true, "limit_rate 2k;"));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  const RequestSettings requests;
  Engine engine(kDefaultParallelism, nullptr, requests);
  std::atomic<int> cancelled{0};
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t, const FileResult& outcome) {
    if (outcome.error == FetchError::kCancelled) ++cancelled;
  };
  // Start returns at once. The test then polls the book folder from its own thread.
  engine.Start(Jobs(server), callbacks);
  const auto partials = [&] {
    int count = 0;
    for (const std::string& name : m_names) {
      if (fs::exists(m_book / (name + ".tmp"))) ++count;
    }
    return count;
  };
  // More at once than HTTP/1.1's six connections could carry.
  ASSERT_TRUE(WaitFor([&] { return partials() >= 20; })) << partials();
  engine.Cancel();
  // The 2 s bound shows that the cancel ends the throttled streams promptly instead of waiting for
  // them to drain at 2k a second.
  ASSERT_TRUE(WaitFor([&] { return engine.Finished(); }, std::chrono::seconds(2)));
  engine.Join();
  EXPECT_GE(cancelled, 20);
  EXPECT_GE(partials(), 20);  // kept for the next run
  // A file that kept its partial never also shows up under its final name.
  for (const std::string& name : m_names) {
    if (fs::exists(m_book / (name + ".tmp"))) {
      EXPECT_FALSE(fs::exists(m_book / name));
    }
  }
}

// Both cases must fall back to HTTP/1.1 for every request: a server that does not offer HTTP/2,
// and a client told not to use it.
TEST_F(Http2NginxTest, WithoutHttp2OrWhenToldTheEngineSpeaksHttp11) {
  struct Case {
    const char* what;
    bool serverHttp2;
    bool clientHttp2;
  };
  for (const Case& c : {Case{"a server without HTTP/2", false, true},
                        Case{"--http1.1 against an HTTP/2 server", true, false}}) {
    SCOPED_TRACE(c.what);
    // The book is emptied for each case so the second case downloads again instead of finding the
    // files already there.
    fs::remove_all(m_book.Path() / "pages");
    fs::create_directories(m_book / "pages");
    NginxServer server(m_served.Path(), Options(c.serverHttp2));
    ASSERT_TRUE(server.Started()) << server.ErrorLog();
    ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
    RequestSettings requests;
    requests.http2 = c.clientHttp2;
    Engine engine(kDefaultParallelism, nullptr, requests);
    ExpectBookArrived(RunBatch(engine, Jobs(server)));
    std::set<std::string> connections;
    for (const AccessLogLine& line : Log()) {
      EXPECT_EQ(line.protocol, "HTTP/1.1");
      connections.insert(line.connection);
    }
    // Over HTTP/1.1 the files spread across more than one connection, and the test expects no more
    // than six to one host.
    EXPECT_GT(connections.size(), 1u);
    EXPECT_LE(connections.size(), 6u);
  }
}

// With TLS 1.2 the later connections can resume the first connection's session, and nginx's log
// marks which ones did.
TEST_F(Http2NginxTest, Http11ConnectionsToOneHostContinueTheFirstOnesTlsSession) {
  NginxOptions options = Options(false);
  options.tls12Only = true;  // TLS 1.3 tickets are single-use; a TLS 1.2 session is not
  NginxServer server(m_served.Path(), options);
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", m_certs.Ca().string());
  const RequestSettings requests;
  Engine engine(kDefaultParallelism, nullptr, requests);
  ExpectBookArrived(RunBatch(engine, Jobs(server)));
  std::set<std::string> full;
  std::set<std::string> resumed;
  // Each connection is sorted by whether its log line reports a resumed session.
  for (const AccessLogLine& line : Log()) (line.resumed ? resumed : full).insert(line.connection);
  // Only the first connection does a full handshake. If any later one did too, this count would
  // exceed one.
  EXPECT_EQ(full.size(), 1u);  // the first
  EXPECT_GE(resumed.size(), 1u);
}

}  // namespace

}  // namespace bf

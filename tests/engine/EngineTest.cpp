// The engine against loopback servers: connections kept and reused, a connection the server
// closed while idle, reruns that ask only for what changed, cancellation, the per-host limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConnectionPool.h"
#include "engine/Engine.h"
#include "engine/FileJob.h"
#include "engine/ValidatorStore.h"
#include "http/SocketConnection.h"
#include "http/TlsConnection.h"
#include "http/Url.h"
#include "net/NetSocket.h"
#include "net/SocketPlatform.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

// What the trace was told, a line each, from whichever thread told it.
class TraceLog : public RequestTrace {
 public:
  void Sent(const Url& url, std::string_view head) override {
    Add("sent " + url.path + " " + Text(head.substr(0, head.find('\r'))));
  }
  void Received(const Url& url, std::string_view head) override {
    Add("received " + url.path + " " + Text(head.substr(0, head.find('\r'))));
  }
  void Failed(const Url& url, FetchError error, const Text&) override {
    Add("failed " + url.path + " " + FetchErrorName(error));
  }
  void Connected(const Text& place, TraceProtocol protocol) override {
    Add("connected " + place + (protocol == TraceProtocol::kHttp2 ? " h2" : " http/1.1"));
  }
  void Slowed(const Text& place, int allowed) override {
    Add("slowed " + place + " " + std::to_string(allowed));
  }
  void GivenUp(const Text& place, FetchError why, int) override {
    Add("given up " + place + " " + FetchErrorName(why));
  }
  std::vector<Text> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::size_t Count(const Text& start) {
    std::size_t n = 0;
    for (const Text& line : Lines()) n += line.rfind(start, 0) == 0;
    return n;
  }

 private:
  void Add(const Text& line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
  }
  std::mutex m_mutex;
  std::vector<Text> m_lines;
};

// A source that hands out one connection as it is, without looking whether the server still
// holds it: the case a pool's idle check cannot see in time.
class OneConnection : public ConnectionSource {
 public:
  HttpConnection& Acquire(const Url&) override { return connection; }
  void Release(HttpConnection& released, bool keepOpen) override {
    if (!keepOpen) released.Close();
  }
  PooledConnection connection;
};

TEST(FileJobTest, ARequestOnAConnectionTheServerClosedWhileIdleIsSentAgain) {
  // Every connection answers one request and then closes, without saying so.
  ScriptedServer server([](const std::string& request) {
    const std::string body = request.find("GET /a ") == 0 ? "first file" : "second file";
    return ScriptedServer::Script{ScriptedServer::Send(Answer(body)), ScriptedServer::Close()};
  });
  TempDir folder;
  OneConnection source;
  const FileResult first =
      FetchFileJob(source, {server.BaseUrl() + "a", "a", (folder / "a").string()},
                   RequestSettings{}, FileJobContext{});
  ASSERT_TRUE(first.Ok()) << FetchErrorName(first.error);
  ASSERT_TRUE(source.connection.IsOpen());  // kept: the answer did not say it would close
  ASSERT_TRUE(WaitFor([&] { return source.connection.Stale(); }));

  const FileResult second =
      FetchFileJob(source, {server.BaseUrl() + "b", "b", (folder / "b").string()},
                   RequestSettings{}, FileJobContext{});
  EXPECT_TRUE(second.Ok()) << FetchErrorName(second.error);
  EXPECT_EQ(ReadFileText(folder / "b"), "second file");
  // The request went out on the closed connection first, then on a fresh one.
  ASSERT_EQ(server.Connections(), 2);
  // The server records what came on the first connection on its own thread.
  EXPECT_TRUE(WaitFor([&] { return server.Received(0).find("GET /b ") != std::string::npos; }));
  EXPECT_EQ(server.Received(1).find("GET /b "), 0u);
}

TEST(EngineTest, CancelStopsAStalledTransferAndKeepsItsPartialFile) {
  ScriptedServer server({ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
                                              "first forty bytes of a hundred-byte file"),
                         ScriptedServer::Pause(std::chrono::seconds(60))});
  TempDir folder;
  const RequestSettings requests;
  Engine engine(2, nullptr, requests);
  std::vector<FileJob> jobs;
  for (int i = 0; i < 4; ++i) {
    const std::string name = std::to_string(i);
    jobs.push_back({server.BaseUrl() + name, name, (folder / name).string()});
  }
  std::atomic<int> reported{0};
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t, const FileResult& outcome) {
    EXPECT_EQ(outcome.error, FetchError::kCancelled);
    ++reported;
  };
  engine.Start(jobs, callbacks);
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(folder / "0.tmp") && fs::exists(folder / "1.tmp"); }));
  engine.Cancel();
  ASSERT_TRUE(WaitFor([&] { return engine.Finished(); }, std::chrono::seconds(2)));
  engine.Join();
  EXPECT_EQ(reported, 2);  // the two under way; the others never started
  EXPECT_EQ(server.Connections(), 2);
  for (const char* name : {"0", "1"}) {
    EXPECT_EQ(ReadFileText(folder / (std::string(name) + ".tmp")),
              "first forty bytes of a hundred-byte file");
    EXPECT_FALSE(fs::exists(folder / name));
  }
}

TEST(EngineTest, TooManyRequestsHalvesTheHostsParallelism) {
  ScriptedServer server([](const std::string& request) {
    const bool busy = request.find("GET /busy") == 0;
    return ScriptedServer::Script{
        ScriptedServer::Send(busy ? "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n"
                                  : Answer("x", "Connection: close\r\n")),
        ScriptedServer::Close()};
  });
  TempDir folder;
  TraceLog trace;
  RequestSettings requests;
  requests.trace = &trace;
  Engine engine(8, nullptr, requests);
  const BatchResult result =
      RunBatch(engine, {{server.BaseUrl() + "busy", "busy", (folder / "busy").string()},
                        {server.BaseUrl() + "ok", "ok", (folder / "ok").string()}});
  EXPECT_EQ(result.outcomes[0].status, 429);
  EXPECT_TRUE(result.outcomes[1].Ok());
  EXPECT_EQ(engine.AllowedFor(server.BaseUrl() + "any"), 4);
  // The trace was told each request and answer, each new connection, and the slowing.
  const Text place = server.BaseUrl().substr(0, server.BaseUrl().size() - 1);  // no "/"
  EXPECT_GE(trace.Count("sent busy GET /busy HTTP/1.1"), 1u);
  EXPECT_EQ(trace.Count("sent busy GET /busy HTTP/1.1"),
            trace.Count("received busy HTTP/1.1 429 Too Many Requests"));
  EXPECT_EQ(trace.Count("received ok HTTP/1.1 200"), 1u);
  EXPECT_EQ(trace.Count("connected " + place + " http/1.1"), trace.Count("sent "));
  EXPECT_EQ(trace.Count("slowed " + place + " 4"), 1u);
}

// A loopback socket bound to a free port that takes nothing yet: a connect to it is refused
// until Listen.
struct BoundPort {
  NetSocket socket;
  std::uint16_t port = 0;
  BoundPort() {
    EXPECT_TRUE(socket.Create());
    EXPECT_TRUE(socket.Bind(0, "127.0.0.1"));
    Text address;
    EXPECT_TRUE(socket.GetLocalAddress(address, port));
  }
  Text Url(const Text& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A listener whose accept queue is full: Linux drops the SYNs that come next, as a server
// behind a dropping firewall does, so a connect hears nothing at all.
TEST(ConnectTest, AServerThatDropsTheHandshakeCostsTheWaitNotMinutes) {
  BoundPort full;
  ASSERT_EQ(sockplat::Listen(full.socket.Handle(), 0), 0);
  // Backlog 0 holds one unaccepted connection; a few more make sure the queue is full.
  std::vector<std::unique_ptr<NetSocket>> fillers;
  for (int i = 0; i < 2; ++i) {
    fillers.push_back(std::make_unique<NetSocket>());
    ASSERT_TRUE(fillers.back()->Create());
    ConnectWithin(*fillers.back(), "127.0.0.1", full.port, 1);
  }
  struct Case {
    const char* what;
    std::function<std::unique_ptr<HttpConnection>()> make;
    const char* scheme;
  };
  const Case cases[] = {
      {"socket",
       [] {
         auto connection = std::make_unique<SocketConnection>();
         connection->SetConnectWait(1);
         return std::unique_ptr<HttpConnection>(std::move(connection));
       },
       "http"},
      {"pooled",
       [] { return std::unique_ptr<HttpConnection>(std::make_unique<PooledConnection>(1)); },
       "http"},
      {"pooled tls",
       [] { return std::unique_ptr<HttpConnection>(std::make_unique<PooledConnection>(1)); },
       "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<HttpConnection> connection = c.make();
    const auto start = std::chrono::steady_clock::now();
    const FetchError opened = connection->Open(
        *ParseUrl(Text(c.scheme) + "://127.0.0.1:" + std::to_string(full.port) + "/x"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(opened, FetchError::kConnectTimedOut) << FetchErrorName(opened);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST(ConnectTest, ARefusedConnectionIsToldAtOnce) {
  BoundPort closed;
  NetSocket socket;
  ASSERT_TRUE(socket.Create());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectWithin(socket, "127.0.0.1", closed.port, 5), FetchError::kConnectRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Five connect failures in a row give the host up for the rest of the batch; anything the
// host answers starts the count again.
TEST(EngineTest, AHostThatKeepsRefusingHasItsRemainingFilesFailedAtOnce) {
  BoundPort port;
  TempDir folder;
  TraceLog trace;
  RequestSettings requests;
  requests.retry.maxRetries = 0;
  requests.trace = &trace;
  Engine engine(1, nullptr, requests);
  std::vector<FileJob> jobs;
  for (int i = 0; i < 12; ++i) {
    const Text name = Text("f") + std::to_string(i);
    jobs.push_back({port.Url("/" + name), name, (folder / name).string()});
  }
  std::vector<FileResult> outcomes(jobs.size());
  std::thread answering;
  Engine::Callbacks callbacks;
  callbacks.onDone = [&](std::size_t index, const FileResult& outcome) {
    outcomes[index] = outcome;
    if (index == 3) {
      // The fifth file finds the host taking connections (and closing them unanswered).
      ASSERT_EQ(sockplat::Listen(port.socket.Handle(), 4), 0);
      answering = std::thread([&] {
        NetSocket peer;
        if (port.socket.Accept(peer)) peer.Close();
      });
    }
    if (index == 4) {
      answering.join();
      port.socket.Close();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  engine.Start(std::move(jobs), std::move(callbacks));
  engine.Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    const FetchError expected = i == 4   ? FetchError::kNoResponse
                                : i < 10 ? FetchError::kConnectRefused
                                         : FetchError::kHostNotAnswering;
    EXPECT_EQ(outcomes[i].error, expected) << FetchErrorName(outcomes[i].error);
  }
  // Each refusal is told as it happens, the giving up once.
  EXPECT_EQ(trace.Count("failed f0 "), 1u);
  EXPECT_EQ(trace.Count("given up "), 1u);
  EXPECT_EQ(trace.Count("given up http://127.0.0.1:" + std::to_string(port.port) + " " +
                        FetchErrorName(FetchError::kHostNotAnswering)),
            1u);
}

// A state entry whose validator cannot go on a header line (a zero byte, as a damaged or
// hand-edited state file gives) is dropped: the file comes whole once and keeps the new one.
TEST(FileJobTest, AStoredValidatorThatCannotBeSentIsDroppedAndTheFileFetchedWhole) {
  ScriptedServer server(ScriptedServer::Script{
      ScriptedServer::Send(Answer("fresh", "ETag: \"e2\"\r\n")), ScriptedServer::Close()});
  TempDir folder;
  WriteFileBytes(folder / "a", "held");
  const char state[] = "bookfetch-state 1\na\t\"e\0\"\t\nb\t\"kept\"\t\n";
  WriteFileBytes(folder / ".bookfetch-state", std::string(state, sizeof state - 1));
  ValidatorStore validators(folder.Path().string());
  FileJobContext context;
  context.validators = &validators;
  ConnectionPool pool(1);
  const FileResult outcome = FetchFileJob(
      pool, {server.BaseUrl() + "a", "a", (folder / "a").string()}, RequestSettings{}, context);
  EXPECT_TRUE(outcome.Ok()) << FetchErrorName(outcome.error);
  EXPECT_EQ(ReadFileText(folder / "a"), "fresh");
  ASSERT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Received(0).find("If-None-Match"), std::string::npos) << server.Received(0);
  ASSERT_TRUE(validators.Save());
  // Written in the form that keeps each file's address.
  EXPECT_EQ(ReadFileText(folder / ".bookfetch-state"),
            "bookfetch-state 2\na\t\"e2\"\t\t" + server.BaseUrl() + "a\nb\t\"kept\"\t\t\n");
}

// Every attempt that finds the host refusing or silent counts against it as it happens: a
// dead or silent host costs a few attempts in all, not every file's retries, and the files
// not yet asked for fail at once, saying what the host did.
TEST(EngineTest, ARefusingOrSilentHostIsGivenUpAfterAFewAttemptsInAll) {
  ScriptedServer silent(ScriptedServer::Script{});  // takes each request, never answers
  BoundPort refusing;
  struct Case {
    const char* what;
    std::function<Text(const Text&)> url;
    int connections;
    int tried;           // files asked for before the host is given up
    FetchError own;      // their outcome
    FetchError givenUp;  // the others'
    int fewest, most;    // attempts the silent host sees
  };
  const Case cases[] = {
      // Four attempts at the first file, one at the second.
      {"silent, one connection", [&](const Text& name) { return silent.BaseUrl() + name; }, 1,
       2, FetchError::kResponseTimedOut, FetchError::kHostSilent, 5, 5},
      // Two rounds of three; a worker may start a third before the others report.
      {"silent, three connections", [&](const Text& name) { return silent.BaseUrl() + name; },
       3, 3, FetchError::kResponseTimedOut, FetchError::kHostSilent, 6, 8},
      {"refusing, one connection", [&](const Text& name) { return refusing.Url("/" + name); }, 1,
       2, FetchError::kConnectRefused, FetchError::kHostNotAnswering, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = silent.Connections();
    TempDir folder;
    RequestSettings requests;
    requests.receiveWaitSeconds = 1;
    requests.connectWaitSeconds = 1;
    requests.retry.pause = [](std::chrono::milliseconds) {};
    Engine engine(c.connections, nullptr, requests);
    std::vector<FileJob> jobs;
    for (int i = 0; i < 6; ++i) {
      const Text name = Text("f") + std::to_string(i);
      jobs.push_back({c.url(name), name, (folder / name).string()});
    }
    const BatchResult result = RunBatch(engine, std::move(jobs));
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const FileResult& outcome = result.outcomes[i];
      EXPECT_EQ(outcome.error, i < c.tried ? c.own : c.givenUp) << FetchErrorName(outcome.error);
    }
    const int attempts = silent.Connections() - before;
    EXPECT_GE(attempts, c.fewest);
    EXPECT_LE(attempts, c.most);
    if (c.own == FetchError::kResponseTimedOut) {
      // A second for each attempt that heard nothing; the host's from its first such attempt.
      EXPECT_GE(result.outcomes[0].waitedSeconds, c.connections == 1 ? 4 : 2);
      EXPECT_GE(result.outcomes[5].waitedSeconds, c.connections == 1 ? 5 : 2);
    }
  }
}

TEST(FileJobTest, ANameTooLongToStoreIsNotAskedFor) {
  ScriptedServer server(ScriptedServer::Script{ScriptedServer::Send(Answer("x"))});
  TempDir folder;
  ConnectionPool pool(1);
  const std::string name(300, 'n');
  const FileResult outcome =
      FetchFileJob(pool, {server.BaseUrl() + name, name, (folder / name).string()}, {}, {});
  EXPECT_EQ(outcome.error, FetchError::kNameTooLong);
  EXPECT_EQ(server.Connections(), 0);
}

TEST(ConnectionPoolTest, HoldsAtMostItsLimitAndReusesOnlyForTheSamePlace) {
  ConnectionPool pool(2);
  const Url a = *ParseUrl("http://127.0.0.1:1/x");
  const Url b = *ParseUrl("http://127.0.0.1:2/x");
  HttpConnection& first = pool.Acquire(a);
  HttpConnection& second = pool.Acquire(b);
  EXPECT_NE(&first, &second);
  pool.Release(first, true);  // never opened: nothing to keep
  pool.Release(second, false);
  EXPECT_EQ(pool.Held(), 0);
  pool.Acquire(a);
  pool.Acquire(a);
  EXPECT_EQ(pool.Held(), 2);
}

}  // namespace

}  // namespace bf

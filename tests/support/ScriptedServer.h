#pragma once
// A loopback HTTP server for tests that answers with exact bytes from a script: in pieces,
// with pauses, closing or resetting early, or going silent. It records every byte each
// connection sent, so a test can compare the request byte for byte.
//
//   ScriptedServer server({ScriptedServer::Send("HTTP/1.1 200 OK\r\n..."),
//                          ScriptedServer::Pause(20ms), ScriptedServer::Send("rest"),
//                          ScriptedServer::Close()});
//   ... fetch server.BaseUrl() + "file" ...
//   WaitFor([&] { return server.ClientCloses() == 1; });
//   EXPECT_EQ(server.Received(0), "GET /file HTTP/1.1\r\n...");
//
// Each connection first reads the request header (up to the first empty line), then runs
// its script. Without a Close or Reset step the connection then stays open and silent,
// still recording, until the client closes it or the server stops.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/SocketPlatform.h"
#include "tests/support/LoopbackListener.h"

namespace bf {

class ScriptedServer {
 public:
  struct Step {
    enum class Kind { kSend, kPause, kClose, kReset };
    Kind kind = Kind::kSend;
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  using Script = std::vector<Step>;
  // Picks the script for one connection from its request header.
  using Handler = std::function<Script(const std::string& requestHeader)>;

  static Step Send(std::string bytes);
  static Step Pause(std::chrono::milliseconds pause);
  // A clean close: everything the client sent is read first, so the close is a FIN.
  static Step Close();
  // An abortive close: the client sees a reset.
  static Step Reset();
  // Whether a client here can tell a Reset from a Close (Wine reports a reset as a clean
  // close). Found out once, over loopback.
  static bool ClientsSeeResets();

  // Every connection runs `script`.
  explicit ScriptedServer(Script script);
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool Started() const { return m_listener.Port() != 0; }
  std::uint16_t Port() const { return m_listener.Port(); }
  // "http://127.0.0.1:PORT/"
  std::string BaseUrl() const;

  // Connections accepted so far, and how many of them the client has closed.
  int Connections() const;
  int ClientCloses() const;
  // Every byte received on connection `index` (in accept order) so far.
  std::string Received(int index) const;

 private:
  struct Record {
    std::string received;
    bool clientClosed = false;
  };
  using Handle = sockplat::Handle;

  void Serve(Handle connection, int index);
  // Reads what is there (waiting up to `waitMs`, -1 for ever); false once the client closed,
  // the connection broke or the server is stopping.
  bool ReadSome(Handle connection, int index, int waitMs);
  bool SendAll(Handle connection, const std::string& bytes);

  Handler m_handler;
  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
  // Last: it stops and joins the connections before what they use goes away.
  LoopbackListener m_listener;
};

}  // namespace bf

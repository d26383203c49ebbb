#pragma once
// A loopback HTTPS server for tests of what a secure peer may do wrong: each connection's
// request is answered with the steps of a ScriptedServer script, over TLS with a test
// certificate. It can end a stream without close_notify (a cut the TCP close alone cannot
// show) and pass its handshake on a byte at a time.
//
//   TlsScriptedServer server({ScriptedServer::Send("HTTP/1.1 200 OK\r\n\r\nbody"),
//                             ScriptedServer::Close()},
//                            {certs.Certificate("server"), certs.Key("server"), false});

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/ScriptedServer.h"

namespace bf {

class TlsScriptedServer {
 public:
  struct Options {
    std::filesystem::path certificate;
    std::filesystem::path key;
    // A Close step sends close_notify before the FIN; without it the FIN comes alone.
    bool closeNotify = true;
    // Above zero: each byte of the handshake's answer leaves on its own, this long apart.
    std::chrono::milliseconds handshakeDrip{0};
  };

  TlsScriptedServer(ScriptedServer::Script script, Options options);
  TlsScriptedServer(ScriptedServer::Handler handler, Options options);
  ~TlsScriptedServer();
  TlsScriptedServer(const TlsScriptedServer&) = delete;
  TlsScriptedServer& operator=(const TlsScriptedServer&) = delete;

  bool Started() const { return m_listener.Port() != 0; }
  // "https://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  int Connections() const;
  // The request header connection `index` sent, decrypted, once it has come.
  std::string Request(int index) const;

 private:
  struct Context;
  using Handle = sockplat::Handle;

  void Serve(Handle connection, int index);

  ScriptedServer::Handler m_handler;
  Options m_options;
  std::unique_ptr<Context> m_context;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  // Last: it stops and joins the connections before what they use goes away.
  LoopbackListener m_listener;
};

}  // namespace bf

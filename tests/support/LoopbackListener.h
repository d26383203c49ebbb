#pragma once
// What the loopback test servers share: a listening socket on 127.0.0.1 at a free port, an
// accept loop that gives each connection its own thread, and a stop signal that every wait
// of the server watches. The destructor stops and joins it all, so a server declares its
// listener last, and everything the connections use outlives them.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketPlatform.h"

namespace bf {

class LoopbackListener {
 public:
  using Handle = sockplat::Handle;
  // Runs on the accept thread for each connection, in accept order (non-blocking, Nagle off);
  // returns what then runs on the connection's own thread.
  using Accepted = std::function<std::function<void()>(Handle connection)>;

  // `name` opens the message thrown when it cannot listen.
  LoopbackListener(const std::string& name, Accepted accepted);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return m_port; }
  // Readable once the listener stops: every wait of a connection watches it too.
  Handle StopSignal() const { return m_stopReceive; }

 private:
  void AcceptLoop();

  Accepted m_accepted;
  Handle m_listen = 0;
  // A loopback connection to itself: closing the sending end wakes every wait of the server.
  Handle m_stopSend = 0;
  Handle m_stopReceive = 0;
  std::uint16_t m_port = 0;
  // Only the accept thread adds to it, and the destructor joins that thread first.
  std::vector<std::thread> m_connectionThreads;
  std::thread m_acceptThread;
};

}  // namespace bf

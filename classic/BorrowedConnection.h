#pragma once
// Connections over a socket someone else keeps: the single-download call and the sequential
// fetch run over g_socket, which the program's start-up creates and destroys.

#include <memory>

#include "http/ConnectionSource.h"
#include "http/HttpConnection.h"
#include "net/NetSocket.h"

namespace bf {

// Plain HTTP over the borrowed socket: Create, Bind to any local address, Connect, Send,
// Receive; Close closes the socket, which stays the owner's object.
class BorrowedSocketConnection : public HttpConnection {
 public:
  explicit BorrowedSocketConnection(NetSocket& socket) : m_socket(socket) {}

  FetchError Open(const Url& url) override;
  bool IsOpen() const override { return m_open; }
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  void SetConnectWait(int seconds) { m_connectWait = seconds; }

 private:
  NetSocket& m_socket;
  bool m_open = false;
  int m_connectWait = kConnectWaitSeconds;
};

// A fresh connection of the URL's scheme over the borrowed socket for every request, closed
// when it is given back, so the socket is free for the next.
class BorrowedSocketSource : public ConnectionSource {
 public:
  BorrowedSocketSource(NetSocket& socket, int connectWaitSeconds)
      : m_socket(socket), m_connectWait(connectWaitSeconds) {}
  HttpConnection& Acquire(const Url& url) override;
  void Release(HttpConnection& connection, bool keepOpen) override;

 private:
  NetSocket& m_socket;
  const int m_connectWait;
  std::unique_ptr<HttpConnection> m_current;
};

}  // namespace bf

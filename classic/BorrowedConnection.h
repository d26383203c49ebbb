#pragma once
// Connections over a socket someone else keeps: the single-download call and the sequential
// fetch run over g_socket, which the program's start-up creates and destroys.

#include <memory>

#include "http/ConnectionSource.h"
#include "http/HttpConnection.h"
#include "net/NetSocket.h"

namespace bf {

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

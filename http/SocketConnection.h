#pragma once
// HttpConnection over a NetSocket: Create, Bind to any local address, Connect, Send, Receive.
// It either borrows a socket (the single-download call uses g_socket) or owns one.

#include <memory>

#include "http/HttpConnection.h"
#include "net/NetSocket.h"

namespace bf {

class SocketConnection : public HttpConnection {
 public:
  SocketConnection();
  explicit SocketConnection(NetSocket& socket) : m_socket(socket) {}

  FetchError Open(const Url& url) override;
  bool IsOpen() const override { return m_open; }
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;

 private:
  std::unique_ptr<NetSocket> m_owned;
  NetSocket& m_socket;
  bool m_open = false;
};

}  // namespace bf

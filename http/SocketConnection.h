#pragma once
// HttpConnection over a NetSocket: Create, Bind to any local address, Connect, Send, Receive.

#include "http/HttpConnection.h"

namespace bf {
class NetSocket;
}

class SocketConnection : public HttpConnection {
 public:
  explicit SocketConnection(bf::NetSocket& socket) : m_socket(socket) {}

  int Open(const Text& hostName, std::uint16_t port) override;
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;

 private:
  bf::NetSocket& m_socket;
};

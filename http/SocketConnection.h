#pragma once
// HttpConnection over a NetSocket, its own or a borrowed one: Create, Bind to any local address,
// Connect, Send, Receive.

#include <memory>

#include "http/HttpConnection.h"
#include "net/NetSocket.h"

namespace bf {

// Connects a created socket to host:port within `waitSeconds`: a server that drops the
// handshake costs the wait, not the system's minutes of retries. The socket is blocking
// again afterwards.
FetchError ConnectWithin(NetSocket& socket, const Text& host, std::uint16_t port, int waitSeconds);
// Why a socket could not be made, from the socket layer's last error: the process may have
// as many files open as it is allowed.
FetchError SocketCreateError();
// One receive on the socket, telling data, a clean close, silence and a broken connection
// apart.
ReceiveOutcome ReceiveOnce(NetSocket& socket, Bytes& piece, int waitSeconds, int most = 8191);

class SocketConnection : public HttpConnection {
 public:
  SocketConnection();
  // Over a socket its owner keeps: the engine's interruptible one, the program's g_socket.
  // Close closes the socket, which stays the owner's object.
  explicit SocketConnection(NetSocket& socket) : m_socket(socket) {}

  FetchError Open(const Url& url) override;
  bool IsOpen() const override { return m_open; }
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  void SetConnectWait(int seconds) { m_connectWait = seconds; }
  int ConnectWait() const { return m_connectWait; }
  // Small writes leave at once (TCP_NODELAY) on the next connection.
  void SetNoDelay(bool on) { m_noDelay = on; }
  // The most one receive takes.
  void SetReceiveSize(int bytes) { m_receiveSize = bytes; }
  // Connects to this IPv4 address instead of the one the host name is looked up to, as
  // curl's --resolve does (tests reach their loopback servers under any name so); empty: looked
  // up. The Host line and TLS still use the URL's host name.
  void SetAddress(const Text& address) { m_address = address; }

 private:
  std::unique_ptr<NetSocket> m_owned;
  NetSocket& m_socket;
  bool m_open = false;
  int m_connectWait = kConnectWaitSeconds;
  bool m_noDelay = false;
  int m_receiveSize = 8191;
  Text m_address;
};

}  // namespace bf

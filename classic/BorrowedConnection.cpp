#include "classic/BorrowedConnection.h"

#include "http/SocketConnection.h"
#include "http/TlsConnection.h"

namespace bf {

FetchError BorrowedSocketConnection::Open(const Url& url) {
  // Create does not close what the object holds; nothing held may leak.
  Close();
  if (!m_socket.Create()) return FetchError::kSocketFailed;
  if (!m_socket.Bind(0)) return FetchError::kBindFailed;
  if (const FetchError connected = ConnectWithin(m_socket, url.host, url.port, m_connectWait);
      connected != FetchError::kNone) {
    return connected;
  }
  m_open = true;
  return FetchError::kNone;
}

bool BorrowedSocketConnection::Send(const Bytes& data) { return m_socket.Send(data); }

ReceiveOutcome BorrowedSocketConnection::Receive(Bytes& piece, int waitSeconds) {
  return ReceiveOnce(m_socket, piece, waitSeconds);
}

void BorrowedSocketConnection::Close() {
  m_socket.Close();
  m_open = false;
}

HttpConnection& BorrowedSocketSource::Acquire(const Url& url) {
  if (url.scheme == "https") {
    auto tls = std::make_unique<TlsConnection>(m_socket);
    tls->SetConnectWait(m_connectWait);
    m_current = std::move(tls);
  } else {
    auto plain = std::make_unique<BorrowedSocketConnection>(m_socket);
    plain->SetConnectWait(m_connectWait);
    m_current = std::move(plain);
  }
  return *m_current;
}

void BorrowedSocketSource::Release(HttpConnection& connection, bool) {
  // The socket outlives the connection object: close it here.
  connection.Close();
  if (&connection == m_current.get()) m_current.reset();
}

}  // namespace bf

/*
 * Hands out one connection at a time over the borrowed socket, TLS for https and plain otherwise,
 * and drops it when it is given back.
 */
#include "classic/BorrowedConnection.h"

#include "http/SocketConnection.h"
#include "http/TlsConnection.h"

namespace bf {

HttpConnection& BorrowedSocketSource::Acquire(const Url& url) {
  if (url.scheme == "https") {
    auto tls = std::make_unique<TlsConnection>(m_socket);
    tls->SetConnectWait(m_connectWait);
    // Replacing m_current destroys any connection still held from an earlier Acquire.
    m_current = std::move(tls);
  } else {
    auto plain = std::make_unique<SocketConnection>(m_socket);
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

/*
 * Runs one pooled socket, plain or under TLS for https, while another thread may call Interrupt at
 * any moment. The mutex is held only while the handle is set up and the interrupt flag is read or
 * set. The slow connect and handshake run outside it, so Interrupt can shut the socket down in the
 * middle of a connect. Every step checks the flag again afterwards: once it is set, Open returns
 * kCancelled, Send returns false and Receive returns kClosed.
 */
#include "engine/PooledConnection.h"

#include "http/SocketConnection.h"

namespace bf {

FetchError PooledConnection::Open(const Url& url) {
  {
    std::lock_guard lock(m_mutex);
    // Any earlier socket is closed and the entry marked closed before the flag is checked, so an
    // interrupted Open never leaves the old connection usable.
    m_socket.Close();
    m_open = false;
    if (m_interrupted) return FetchError::kCancelled;
    m_tls.reset();
    if (url.scheme == "https") {
      m_tls = std::make_unique<TlsConnection>(m_socket);
      m_tls->SetConnectWait(m_connectWait);
      m_tls->SetSpeedFloor(m_speedFloor);
      m_tls->OfferHttp2(m_offerHttp2);
      m_tls->SetNoDelay(true);
      if (m_addresses != nullptr) m_tls->SetAddress(GivenAddress(*m_addresses, url));
    } else if (!m_socket.Create()) {
      return SocketCreateError();
    }
  }
  if (m_tls) {
    // The secure layer makes and connects the socket it was given.
    const FetchError opened = m_tls->Open(url);
    // An interrupt wins over whatever the handshake returned, even success.
    if (Interrupted()) return FetchError::kCancelled;
    m_open = opened == FetchError::kNone;
    return opened;
  }
  // Bound to port 0 so the system picks the local port.
  if (!m_socket.Bind(0)) return FetchError::kBindFailed;
  const Text given = m_addresses != nullptr ? GivenAddress(*m_addresses, url) : Text();
  const FetchError connected =
      ConnectWithin(m_socket, given.empty() ? url.host : given, url.port, m_connectWait);
  // An interrupt during the connect found nothing to shut down yet.
  if (Interrupted()) return FetchError::kCancelled;
  if (connected != FetchError::kNone) return connected;
  sockplat::SetNoDelay(m_socket.Handle());
  m_open = true;
  return FetchError::kNone;
}

bool PooledConnection::Send(const Bytes& data) {
  if (Interrupted()) return false;
  return m_tls ? m_tls->Send(data) : m_socket.Send(data);
}

ReceiveOutcome PooledConnection::Receive(Bytes& piece, int waitSeconds) {
  piece.clear();
  if (Interrupted()) return ReceiveOutcome::kClosed;
  if (m_tls) return m_tls->Receive(piece, waitSeconds);
  return ReceiveOnce(m_socket, piece, waitSeconds);
}

void PooledConnection::Close() {
  std::lock_guard lock(m_mutex);
  if (m_tls) m_tls->Close();
  m_socket.Close();
  m_open = false;
}

void PooledConnection::Interrupt() {
  std::lock_guard lock(m_mutex);
  m_interrupted = true;
  m_socket.Shutdown();
}

bool PooledConnection::Stale() {
  // A zero wait polls without blocking; any nonzero answer makes an idle connection unfit for
  // reuse.
  return !m_open || sockplat::WaitReadable(m_socket.Handle(), 0) != 0;
}

bool PooledConnection::Interrupted() {
  std::lock_guard lock(m_mutex);
  return m_interrupted;
}

}  // namespace bf

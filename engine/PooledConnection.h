#pragma once
// A connection the pool owns: a socket of its own that another thread may interrupt, so a
// cancelled fetch never waits out a stalled receive.

#include <memory>
#include <mutex>

#include "http/HostAddresses.h"
#include "http/HttpConnection.h"
#include "http/TlsConnection.h"
#include "net/NetSocket.h"

namespace bf {

class PooledConnection : public HttpConnection {
 public:
  explicit PooledConnection(int connectWaitSeconds = kConnectWaitSeconds)
      : m_connectWait(connectWaitSeconds) {}
  FetchError Open(const Url& url) override;
  bool IsOpen() const override { return m_open; }
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  Text FailureDetail() const override { return m_tls ? m_tls->FailureDetail() : Text(); }
  void SetSpeedFloor(const SpeedFloor& floor) override { m_speedFloor = floor; }
  // Offers HTTP/2 in the next secure handshake.
  void OfferHttp2(bool offer) { m_offerHttp2 = offer; }
  // Where named hosts are reached (owned by the pool); none: every name is looked up.
  void SetHostAddresses(const HostAddresses* addresses) { m_addresses = addresses; }
  // The open connection speaks HTTP/2: the server chose it.
  bool Http2() const { return m_tls != nullptr && m_tls->Http2(); }
  bool Resumed() const { return m_tls != nullptr && m_tls->Resumed(); }

  // From any thread: ends the connection; a receive or send under way returns at once and
  // every later one fails.
  void Interrupt();
  // An idle connection with something to read has been closed by the server (or says what
  // it was never asked): it cannot carry the next request.
  bool Stale();

 private:
  bool Interrupted();

  std::mutex m_mutex;  // guards the handle against Interrupt
  NetSocket m_socket;
  std::unique_ptr<TlsConnection> m_tls;  // over m_socket, for https
  bool m_open = false;
  bool m_interrupted = false;
  const int m_connectWait;
  SpeedFloor m_speedFloor;  // for the handshake
  bool m_offerHttp2 = false;
  const HostAddresses* m_addresses = nullptr;
};

}  // namespace bf

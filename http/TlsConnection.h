#pragma once
// HttpConnection over TLS: a plain socket connection underneath, OpenSSL on top (TLS 1.2 or
// newer, SNI, the chain checked against the default trust store, which SSL_CERT_FILE and
// SSL_CERT_DIR change, and the host name or address checked against the certificate).
// Verification cannot be switched off. OpenSSL's headers stay inside the .cpp file.
// One thread may receive while others send (an HTTP/2 session's reader and its streams).
// Sessions are kept per host and port and offered again on the next connection there, so a
// second connection to a host skips most of its handshake.

#include <memory>
#include <mutex>

#include "http/HttpConnection.h"
#include "http/SocketConnection.h"

namespace bf {

class TlsConnection : public HttpConnection {
 public:
  TlsConnection();
  explicit TlsConnection(NetSocket& socket);
  ~TlsConnection() override;
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  FetchError Open(const Url& url) override;
  bool IsOpen() const override;
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  Text FailureDetail() const override { return m_detail; }
  // Bounds the connect and, again, the whole handshake.
  void SetConnectWait(int seconds) { m_transport.SetConnectWait(seconds); }
  void SetSpeedFloor(const SpeedFloor& floor) override { m_speedFloor = floor; }
  // Offers HTTP/2 beside HTTP/1.1 in the next handshake (ALPN).
  void OfferHttp2(bool offer) { m_offerHttp2 = offer; }
  // Small writes leave at once: a request does not wait behind the handshake's last flight.
  void SetNoDelay(bool on) { m_transport.SetNoDelay(on); }
  // As SocketConnection's: where to connect instead of the host name's address.
  void SetAddress(const Text& address) { m_transport.SetAddress(address); }
  // The server chose HTTP/2 for the open connection: exactly "h2", nothing else.
  bool Http2() const { return m_http2; }
  // The open connection continued a session of an earlier one.
  bool Resumed() const { return m_resumed; }

 private:
  struct Session;
  SocketConnection m_transport;
  std::unique_ptr<Session> m_session;
  std::mutex m_mutex;  // the OpenSSL object and the sending side of the socket
  Text m_detail;
  SpeedFloor m_speedFloor;
  bool m_offerHttp2 = false;
  bool m_http2 = false;
  bool m_resumed = false;
};

}  // namespace bf

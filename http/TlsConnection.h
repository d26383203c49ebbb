#pragma once
// HttpConnection over TLS: a plain socket connection underneath, OpenSSL on top (TLS 1.2 or
// newer, SNI, the chain checked against the default trust store, which SSL_CERT_FILE and
// SSL_CERT_DIR change, and the host name or address checked against the certificate).
// Verification cannot be switched off. OpenSSL's headers stay inside the .cpp file.

#include <memory>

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

 private:
  struct Session;
  SocketConnection m_transport;
  std::unique_ptr<Session> m_session;
  Text m_detail;
  SpeedFloor m_speedFloor;
};

}  // namespace bf

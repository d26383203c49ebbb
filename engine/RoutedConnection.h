#pragma once
// The connection the pool lends for one exchange: an HTTP/1.1 connection of the pool's, or
// a stream of a place's HTTP/2 session read as if it were one. A stream the server never
// began (refused, left out by a GOAWAY, or not wanted over HTTP/2) is asked again where the
// pool now sends it, so the exchange above sees only the answer.

#include <memory>

#include "engine/PooledConnection.h"
#include "http/Http2Session.h"
#include "http/HttpConnection.h"

namespace bf {

class ConnectionPool;

// A stream refused unprocessed is asked again at most this often, so is one moved to
// another connection; either kind beyond that fails like a lost connection.
inline constexpr int kMaxStreamRefusals = 3;
inline constexpr int kMaxStreamMoves = 8;

class RoutedConnection : public HttpConnection {
 public:
  explicit RoutedConnection(ConnectionPool& pool) : m_pool(pool) {}
  FetchError Open(const Url& url) override;
  bool IsOpen() const override;
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  Text FailureDetail() const override;
  void SetSpeedFloor(const SpeedFloor& floor) override { m_floor = floor; }

  // Over a stream of an HTTP/2 session (for tests).
  bool OverHttp2() const { return m_session != nullptr; }

 private:
  friend class ConnectionPool;
  // Asks again where the pool now sends the place's requests; false when it may not.
  bool Resend(Http2End end);
  bool Submit();

  ConnectionPool& m_pool;
  Url m_url;
  PooledConnection* m_plain = nullptr;  // the pool's entry, when over HTTP/1.1
  std::shared_ptr<Http2Session> m_session;
  std::shared_ptr<Http2Session::Stream> m_stream;
  Bytes m_request;
  int m_refusals = 0;
  int m_moves = 0;
  SpeedFloor m_floor;
  Text m_detail;  // why the last open failed, from the connection that tried
};

}  // namespace bf

#pragma once
// The connection the pool lends for one exchange: an HTTP/1.1 connection of the pool's, or
// a stream of a place's HTTP/2 session, which the exchange reads as a message. A stream that
// fails says how, and whether the server never began it; sending it again is the caller's
// (one layer above the exchange does it), and the pool learns from the failure where the
// place's next request goes.

#include <memory>

#include "engine/PooledConnection.h"
#include "http/Http2Session.h"
#include "http/HttpConnection.h"

namespace bf {

class ConnectionPool;

class RoutedConnection : public HttpConnection, private MessageExchange {
 public:
  explicit RoutedConnection(ConnectionPool& pool) : m_pool(pool) {}
  ~RoutedConnection() override;
  FetchError Open(const Url& url) override;
  bool IsOpen() const override;
  bool Send(const Bytes& data) override;
  ReceiveOutcome Receive(Bytes& piece, int waitSeconds) override;
  void Close() override;
  Text FailureDetail() const override;
  void SetSpeedFloor(const SpeedFloor& floor) override { m_floor = floor; }
  MessageExchange* Messages() override { return m_session ? this : nullptr; }

  // Over a stream of an HTTP/2 session (for tests).
  bool OverHttp2() const { return m_session != nullptr; }

 private:
  friend class ConnectionPool;
  bool SendRequest(const Bytes& request, int waitSeconds,
                   const std::function<bool()>& turn) override;
  MessageWait AwaitHead(ResponseHead& head, int waitSeconds) override;
  void Deliver(BodyReceiver* receiver) override;
  MessageWait AwaitEnd(int waitSeconds) override;
  MessageFailure Failure() const override { return m_failure; }
  void TimedOut() override;
  // Reads how the stream (or the attempt to start it) ended.
  void Ended(Http2End end, bool headCame);
  void DropStream();

  ConnectionPool& m_pool;
  Url m_url;
  PooledConnection* m_plain = nullptr;  // the pool's entry, when over HTTP/1.1
  std::shared_ptr<Http2Session> m_session;
  std::shared_ptr<Http2Session::Stream> m_stream;
  MessageFailure m_failure;
  SpeedFloor m_floor;
  Text m_detail;  // why the last open failed, from the connection that tried
};

}  // namespace bf

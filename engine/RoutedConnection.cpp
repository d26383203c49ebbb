/*
 * Open clears the state of the last exchange and leaves the route to the pool's Route, which is
 * given this object. Afterwards, whichever of m_plain and m_session is set decides the path. With
 * m_plain, Send and Receive pass through to the pool's HTTP/1.1 entry. With m_session, the message
 * calls (SendRequest, AwaitHead, Deliver, AwaitEnd) work on the current stream, which exists only
 * after SendRequest succeeded. Ended turns each way a stream can end into m_failure; some ends
 * also tell the pool to move the place to HTTP/1.1 or to give up the session.
 */
#include "engine/RoutedConnection.h"

#include "engine/ConnectionPool.h"

namespace bf {

RoutedConnection::~RoutedConnection() { DropStream(); }

FetchError RoutedConnection::Open(const Url& url) {
  m_url = url;
  m_detail.clear();
  m_failure = {};
  // The stream is dropped while its session is still held, so the close reaches the session that
  // owns it.
  DropStream();
  m_session.reset();
  return m_pool.Route(*this, url);
}

bool RoutedConnection::IsOpen() const {
  if (m_plain != nullptr) return m_plain->IsOpen();
  return m_session != nullptr;
}

bool RoutedConnection::Send(const Bytes& data) { return m_plain != nullptr && m_plain->Send(data); }

ReceiveOutcome RoutedConnection::Receive(Bytes& piece, int waitSeconds) {
  piece.clear();
  // Over HTTP/2 there is nothing to read this way; the exchange goes through the message calls.
  if (m_plain == nullptr) return ReceiveOutcome::kFailed;
  return m_plain->Receive(piece, waitSeconds);
}

bool RoutedConnection::SendRequest(const Bytes& request, int waitSeconds,
                                   const std::function<bool()>& turn) {
  // An earlier stream is closed first, so this connection holds at most one stream.
  DropStream();
  Http2End why = Http2End::kLost;
  m_stream = m_session->Submit(request, m_url.scheme, waitSeconds, turn, why);
  // A null stream whose end is still kOpen records no failure here.
  if (m_stream == nullptr && why != Http2End::kOpen) Ended(why, false);
  return m_stream != nullptr;
}

MessageWait RoutedConnection::AwaitHead(ResponseHead& head, int waitSeconds) {
  const MessageWait wait = m_session->AwaitHead(*m_stream, head, waitSeconds);
  // The stream ended before its head arrived, so the head is counted as not come.
  if (wait == MessageWait::kEnded) Ended(m_session->End(*m_stream), false);
  return wait;
}

void RoutedConnection::Deliver(BodyReceiver* receiver) { m_session->Deliver(*m_stream, receiver); }

MessageWait RoutedConnection::AwaitEnd(int waitSeconds) {
  const MessageWait wait = m_session->AwaitEnd(*m_stream, waitSeconds);
  if (wait == MessageWait::kEnded) Ended(m_session->End(*m_stream), true);
  return wait;
}

void RoutedConnection::TimedOut() {
  if (!m_session) return;
  m_session->Check();
  const bool headCame = m_stream && m_session->HeadCame(*m_stream);
  // A stream sent before the server said it takes none, and never answered: it was never
  // begun, and this is no HTTP/2 host for us.
  const bool noneAllowed = m_session->StreamLimit() == 0 && !headCame;
  if (noneAllowed) m_pool.FallBack(PlaceKey(m_url));
  m_failure = {FetchError::kResponseTimedOut, noneAllowed, m_session->Answered()};
}

void RoutedConnection::Ended(Http2End end, bool headCame) {
  switch (end) {
    case Http2End::kRefused:
    case Http2End::kGoneAway:
      m_failure = {FetchError::kStreamRefused, true};
      break;
    case Http2End::kHttp11Required:
      m_pool.FallBack(PlaceKey(m_url));
      // The stream counts as never begun only if no head had come.
      m_failure = {FetchError::kStreamRefused, !headCame};
      break;
    case Http2End::kProtocolError:
      // No HTTP/2 host: the place speaks HTTP/1.1 from now on.
      m_pool.FallBack(PlaceKey(m_url));
      // After a head the connection was lost mid-body. Before a head the answer was bad, and the
      // stream was never begun.
      m_failure = {headCame ? FetchError::kConnectionLost : FetchError::kBadResponse, !headCame};
      break;
    case Http2End::kLost:
      m_failure = {headCame ? FetchError::kConnectionLost : FetchError::kNoResponse, !headCame};
      break;
    case Http2End::kNoRoom:
      // No room within the wait: heard nothing, as a silent server; the connection is given
      // up, and one that allows no stream at all is no HTTP/2 host for us.
      m_pool.GiveUpSession(PlaceKey(m_url), m_session);
      m_failure = {FetchError::kResponseTimedOut, true};
      break;
    case Http2End::kReset:
      m_failure = {FetchError::kStreamReset, false};
      break;
    case Http2End::kMalformed:
      m_failure = {FetchError::kBadResponse, false};
      break;
    // These ends record no failure.
    case Http2End::kTakeFailed:
    case Http2End::kOpen:
    case Http2End::kDone:
      m_failure = {};
      break;
  }
  // Applies to every case: whether the session answered anything at all.
  m_failure.connectionServed = m_session->Answered();
}

void RoutedConnection::DropStream() {
  if (m_session && m_stream) m_session->Close(*m_stream);
  m_stream.reset();
}

void RoutedConnection::Close() {
  if (m_plain != nullptr) m_plain->Close();
  DropStream();
  m_session.reset();
}

Text RoutedConnection::FailureDetail() const {
  // The plain connection's own detail is used only when no reason for a failed open was recorded.
  return m_plain != nullptr && m_detail.empty() ? m_plain->FailureDetail() : m_detail;
}

}  // namespace bf

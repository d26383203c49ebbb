#include "engine/RoutedConnection.h"

#include "engine/ConnectionPool.h"

namespace bf {

FetchError RoutedConnection::Open(const Url& url) {
  m_url = url;
  m_detail.clear();
  if (m_stream) Close();
  m_session.reset();
  return m_pool.Route(*this, url);
}

bool RoutedConnection::IsOpen() const {
  if (m_plain != nullptr) return m_plain->IsOpen();
  return m_session != nullptr;
}

bool RoutedConnection::Send(const Bytes& data) {
  if (m_plain != nullptr) return m_plain->Send(data);
  if (!m_session) return false;
  m_request = data;
  m_refusals = 0;
  m_moves = 0;
  // A session that went away between the open and now: the request goes where the place's
  // requests go now.
  while (!Submit()) {
    if (m_plain != nullptr) return m_plain->Send(m_request);
    if (!m_session || ++m_moves > kMaxStreamMoves) return false;
    const Http2End ending = m_session->Ending();
    if (ending == Http2End::kHttp11Required || ending == Http2End::kProtocolError) {
      m_pool.FallBack(PlaceKey(m_url));
    }
    m_session.reset();
    if (m_pool.Route(*this, m_url) != FetchError::kNone) return false;
  }
  return true;
}

bool RoutedConnection::Submit() {
  if (m_plain != nullptr || !m_session) return false;
  m_stream = m_session->Submit(m_request, m_url.scheme);
  return m_stream != nullptr;
}

ReceiveOutcome RoutedConnection::Receive(Bytes& piece, int waitSeconds) {
  for (;;) {
    if (m_plain != nullptr) return m_plain->Receive(piece, waitSeconds);
    if (!m_session || !m_stream) return ReceiveOutcome::kFailed;
    const ReceiveOutcome outcome = m_session->Receive(*m_stream, piece, waitSeconds);
    if (outcome != ReceiveOutcome::kFailed) return outcome;
    // Only a stream of which nothing came can be asked again unseen.
    if (m_session->Delivered(*m_stream) > 0 || !Resend(m_session->End(*m_stream))) {
      return ReceiveOutcome::kFailed;
    }
  }
}

bool RoutedConnection::Resend(Http2End end) {
  switch (end) {
    case Http2End::kRefused:
      if (++m_refusals > kMaxStreamRefusals) return false;
      break;
    case Http2End::kGoneAway:
    case Http2End::kLost:
      if (++m_moves > kMaxStreamMoves) return false;
      break;
    case Http2End::kHttp11Required:
    case Http2End::kProtocolError:
      m_pool.FallBack(PlaceKey(m_url));
      break;
    default:
      return false;
  }
  m_session->Close(*m_stream);
  m_stream.reset();
  m_session.reset();
  if (m_pool.Route(*this, m_url) != FetchError::kNone) return false;
  if (m_plain != nullptr) return m_plain->Send(m_request);
  return Submit();
}

void RoutedConnection::Close() {
  if (m_plain != nullptr) m_plain->Close();
  if (m_session && m_stream) m_session->Close(*m_stream);
  m_stream.reset();
  m_session.reset();
}

Text RoutedConnection::FailureDetail() const {
  return m_plain != nullptr && m_detail.empty() ? m_plain->FailureDetail() : m_detail;
}

}  // namespace bf

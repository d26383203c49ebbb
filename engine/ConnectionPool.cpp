#include "engine/ConnectionPool.h"

#include <algorithm>
#include <string>

#include "engine/RoutedConnection.h"

namespace bf {

Text PlaceKey(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

ConnectionPool::ConnectionPool(int maxOpen, int connectWaitSeconds)
    : ConnectionPool(PoolSettings{maxOpen, connectWaitSeconds, false, {}}) {}

ConnectionPool::ConnectionPool(const PoolSettings& settings) : m_settings(settings) {}

ConnectionPool::~ConnectionPool() {
  // Sessions first: their readers end before the connections under them go.
  std::vector<std::shared_ptr<Http2Session>> sessions;
  {
    std::lock_guard lock(m_mutex);
    m_lent.clear();
    for (auto& [key, place] : m_places) {
      if (place.session) sessions.push_back(std::move(place.session));
    }
    for (auto& session : m_retired) sessions.push_back(std::move(session));
  }
}

HttpConnection& ConnectionPool::Acquire(const Url& url) {
  const Text key = PlaceKey(url);
  std::lock_guard lock(m_mutex);
  auto routed = std::make_unique<RoutedConnection>(*this);
  const Place& place = m_places[key];
  const bool mayBeHttp2 = m_settings.http2 && url.scheme == "https" && !place.http11Only &&
                          place.protocol != Protocol::kHttp11;
  // A place known to speak HTTP/1.1 lends an idle connection at once, open; others find
  // their way when opened.
  if (!mayBeHttp2) routed->m_plain = TakeIdleLocked(key);
  m_lent.push_back(std::move(routed));
  return *m_lent.back();
}

void ConnectionPool::Release(HttpConnection& connection, bool keepOpen) {
  std::unique_ptr<RoutedConnection> routed;
  {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_lent.begin(), m_lent.end(),
                                 [&](const auto& lent) { return lent.get() == &connection; });
    if (it == m_lent.end()) return;
    routed = std::move(*it);
    m_lent.erase(it);
    if (routed->m_plain != nullptr) {
      ReleasePlainLocked(*routed->m_plain, keepOpen);
      routed->m_plain = nullptr;
    }
  }
  // A stream still open is reset; the session stays for others.
  routed->Close();
}

PooledConnection* ConnectionPool::TakeIdleLocked(const Text& key) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->inUse || it->key != key) {
      ++it;
    } else if (it->connection->Stale()) {
      it = m_entries.erase(it);
    } else {
      it->inUse = true;
      return it->connection.get();
    }
  }
  return nullptr;
}

PooledConnection& ConnectionPool::TakePlainLocked(const Text& key) {
  if (PooledConnection* idle = TakeIdleLocked(key)) return *idle;
  // Room for one more: the idle connection used longest ago goes first.
  while (static_cast<int>(m_entries.size()) >= m_settings.maxOpen) {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (!it->inUse && (oldest == m_entries.end() || it->lastUse < oldest->lastUse)) oldest = it;
    }
    if (oldest == m_entries.end()) break;  // more users than connections: theirs to keep
    m_entries.erase(oldest);
  }
  Entry entry;
  entry.connection = std::make_unique<PooledConnection>(m_settings.connectWaitSeconds);
  entry.key = key;
  entry.inUse = true;
  if (m_interrupted) entry.connection->Interrupt();
  m_entries.push_back(std::move(entry));
  return *m_entries.back().connection;
}

void ConnectionPool::ReleasePlainLocked(PooledConnection& connection, bool keepOpen) {
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.connection.get() == &connection;
  });
  if (it == m_entries.end()) return;
  if (!keepOpen || !it->connection->IsOpen() || m_interrupted) {
    m_entries.erase(it);
    return;
  }
  it->inUse = false;
  it->lastUse = ++m_clock;
}

FetchError ConnectionPool::Route(RoutedConnection& routed, const Url& url) {
  const Text key = PlaceKey(url);
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_interrupted) return FetchError::kCancelled;
    Place& place = m_places[key];
    if (!m_settings.http2 || url.scheme != "https" || place.http11Only ||
        place.protocol == Protocol::kHttp11) {
      break;
    }
    if (place.protocol == Protocol::kHttp2) {
      if (place.session && place.session->Usable()) {
        routed.m_session = place.session;
        return FetchError::kNone;
      }
      // Gone away or broken: the next connection there asks afresh.
      m_retired.push_back(std::move(place.session));
      place.protocol = Protocol::kUnknown;
    }
    if (place.protocol == Protocol::kProbing) {
      m_probed.wait(lock);
      continue;
    }

    // The first connection to the place finds out what it speaks; the others wait for it,
    // so they continue its TLS session or share its HTTP/2 connection.
    place.protocol = Protocol::kProbing;
    PooledConnection& probe = TakePlainLocked(key);
    probe.OfferHttp2(true);
    probe.SetSpeedFloor(routed.m_floor);
    lock.unlock();
    const FetchError opened = probe.Open(url);
    if (opened == FetchError::kNone && m_settings.trace != nullptr) {
      m_settings.trace->Connected(key,
                                  probe.Http2() ? TraceProtocol::kHttp2 : TraceProtocol::kHttp11);
    }
    lock.lock();
    Place& found = m_places[key];
    found.protocol = Protocol::kUnknown;
    if (opened == FetchError::kNone && probe.Http2() && found.http11Only) {
      // Told meanwhile to speak HTTP/1.1 there: this one agreed on HTTP/2, so it goes.
      ReleasePlainLocked(probe, false);
      m_probed.notify_all();
      continue;
    }
    if (opened != FetchError::kNone) {
      routed.m_detail = probe.FailureDetail();
      ReleasePlainLocked(probe, false);
    } else if (probe.Http2()) {
      const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        return entry.connection.get() == &probe;
      });
      std::unique_ptr<PooledConnection> owned = std::move(it->connection);
      m_entries.erase(it);
      PooledConnection* raw = owned.get();
      auto session = std::make_shared<Http2Session>(
          std::move(owned), [raw] { raw->Interrupt(); }, m_settings.http2Settings);
      session->OnLimitChanged(m_onPlaceChanged);
      if (m_interrupted) session->Interrupt();
      m_sessions.push_back(session);
      found.session = session;
      found.protocol = Protocol::kHttp2;
      routed.m_session = std::move(session);
    } else {
      found.protocol = Protocol::kHttp11;
      routed.m_plain = &probe;
    }
    m_probed.notify_all();
    const std::function<void()> told = m_onPlaceChanged;
    lock.unlock();
    if (told) told();
    return opened;
  }
  // HTTP/1.1: the connection lent at Acquire, else one of the pool's.
  if (routed.m_plain == nullptr) routed.m_plain = &TakePlainLocked(key);
  PooledConnection& plain = *routed.m_plain;
  lock.unlock();
  if (plain.IsOpen()) return FetchError::kNone;
  plain.OfferHttp2(false);
  plain.SetSpeedFloor(routed.m_floor);
  const FetchError opened = plain.Open(url);
  if (opened != FetchError::kNone) routed.m_detail = plain.FailureDetail();
  if (opened == FetchError::kNone && m_settings.trace != nullptr) {
    m_settings.trace->Connected(key, TraceProtocol::kHttp11);
  }
  return opened;
}

void ConnectionPool::InterruptAll() {
  std::vector<std::shared_ptr<Http2Session>> sessions;
  {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    for (Entry& entry : m_entries) entry.connection->Interrupt();
    for (const auto& weak : m_sessions) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
    m_probed.notify_all();
  }
  for (const auto& session : sessions) session->Interrupt();
}

int ConnectionPool::Held() const {
  std::lock_guard lock(m_mutex);
  // Each lent connection holds one socket at most, its HTTP/1.1 entry's when it has one.
  const auto unplaced = std::count_if(m_lent.begin(), m_lent.end(),
                                      [](const auto& lent) { return lent->m_plain == nullptr; });
  return static_cast<int>(m_entries.size() + unplaced);
}

int ConnectionPool::StreamLimit(const Text& placeKey) const {
  std::shared_ptr<Http2Session> session;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_places.find(placeKey);
    if (it == m_places.end() || it->second.protocol != Protocol::kHttp2) return 0;
    session = it->second.session;
  }
  return session && session->Usable() ? session->StreamLimit() : 0;
}

void ConnectionPool::OnPlaceChanged(std::function<void()> callback) {
  std::lock_guard lock(m_mutex);
  m_onPlaceChanged = std::move(callback);
}

void ConnectionPool::FallBack(const Text& placeKey) {
  std::function<void()> told;
  {
    std::lock_guard lock(m_mutex);
    Place& place = m_places[placeKey];
    place.http11Only = true;
    if (place.protocol == Protocol::kHttp2) place.protocol = Protocol::kUnknown;
    if (place.session) m_retired.push_back(std::move(place.session));
    told = m_onPlaceChanged;
  }
  if (told) told();
}

bool ConnectionPool::FellBack(const Text& placeKey) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_places.find(placeKey);
  return it != m_places.end() && it->second.http11Only;
}

}  // namespace bf

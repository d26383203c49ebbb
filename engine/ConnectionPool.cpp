#include "engine/ConnectionPool.h"

#include <algorithm>
#include <string>

#include "engine/RoutedConnection.h"

namespace bf {

Text PlaceKey(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

ConnectionPool::ConnectionPool(int maxOpen, int connectWaitSeconds)
    : ConnectionPool(PoolSettings{maxOpen, connectWaitSeconds, false, {}, nullptr, {}}) {}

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
    m_retired.clear();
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
  routed.reset();
  std::vector<std::shared_ptr<Http2Session>> unused;
  {
    std::lock_guard lock(m_mutex);
    unused = UnusedLocked();
  }
  // Ended here, holding no lock: each joins its reader.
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
  entry.connection->SetHostAddresses(&m_settings.hostAddresses);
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

void ConnectionPool::RetireLocked(Place& place) {
  if (place.session) {
    // Wanted HTTP/1.1, or broke the protocol: this host is no HTTP/2 host.
    const Http2End ending = place.session->Ending();
    if (ending == Http2End::kHttp11Required || ending == Http2End::kProtocolError) {
      place.http11Only = true;
    }
    m_retired.push_back(std::move(place.session));
  }
  if (place.protocol == Protocol::kHttp2) place.protocol = Protocol::kUnknown;
}

std::vector<std::shared_ptr<Http2Session>> ConnectionPool::UnusedLocked() {
  std::vector<std::shared_ptr<Http2Session>> unused;
  // Held by the pool alone: no lent connection has a stream on it any more.
  const auto firstUnused =
      std::stable_partition(m_retired.begin(), m_retired.end(),
                            [](const auto& session) { return session.use_count() > 1; });
  std::move(firstUnused, m_retired.end(), std::back_inserter(unused));
  m_retired.erase(firstUnused, m_retired.end());
  m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                  [](const auto& weak) { return weak.expired(); }),
                   m_sessions.end());
  return unused;
}

std::shared_ptr<Http2Session> ConnectionPool::StartSessionLocked(PooledConnection& probe) {
  const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return entry.connection.get() == &probe;
  });
  std::unique_ptr<PooledConnection> owned = std::move(it->connection);
  m_entries.erase(it);
  PooledConnection* raw = owned.get();
  auto session = std::make_shared<Http2Session>(
      std::move(owned), [raw] { raw->Interrupt(); }, m_settings.http2Settings);
  session->OnLimitChanged([this] { LimitChanged(); });
  if (m_interrupted) session->Interrupt();
  m_sessions.push_back(session);
  return session;
}

void ConnectionPool::LimitChanged() {
  std::function<void()> told;
  {
    std::lock_guard lock(m_mutex);
    told = m_onPlaceChanged;
  }
  if (told) told();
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
      // Gone away, broken, or under a check: the next connection there asks afresh.
      RetireLocked(place);
      continue;
    }
    if (place.protocol == Protocol::kProbing) {
      m_probed.wait(lock);
      continue;
    }

    // The first connection to the place finds out what it speaks; the others wait for it,
    // so they continue its TLS session or share its HTTP/2 connection. After a first one
    // failed, each tries on its own: a host that does not answer the handshake costs one
    // wait per round, not one per connection.
    const bool alone = !place.probeFailed;
    if (alone) place.protocol = Protocol::kProbing;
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
    if (alone) found.protocol = Protocol::kUnknown;
    if (opened == FetchError::kNone && probe.Http2() &&
        (found.http11Only || found.protocol == Protocol::kHttp2)) {
      // Told meanwhile to speak HTTP/1.1 there, or another found HTTP/2 first: this one
      // agreed on HTTP/2 for nothing, so it goes.
      ReleasePlainLocked(probe, false);
      m_probed.notify_all();
      continue;
    }
    if (opened != FetchError::kNone) {
      routed.m_detail = probe.FailureDetail();
      ReleasePlainLocked(probe, false);
      if (found.protocol == Protocol::kUnknown) found.probeFailed = true;
    } else if (probe.Http2()) {
      found.session = StartSessionLocked(probe);
      found.protocol = Protocol::kHttp2;
      found.probeFailed = false;
      routed.m_session = found.session;
    } else {
      found.protocol = Protocol::kHttp11;
      found.probeFailed = false;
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
  std::vector<std::shared_ptr<Http2Session>> unused = UnusedLocked();
  lock.unlock();
  unused.clear();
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

int ConnectionPool::Sessions() const {
  std::lock_guard lock(m_mutex);
  int held = static_cast<int>(m_retired.size());
  for (const auto& [key, place] : m_places) held += place.session ? 1 : 0;
  return held;
}

int ConnectionPool::StreamLimit(const Text& placeKey) const {
  // No session is held beyond the lock: its end must never come on this caller's thread.
  std::lock_guard lock(m_mutex);
  const auto it = m_places.find(placeKey);
  if (it == m_places.end() || it->second.protocol != Protocol::kHttp2 || !it->second.session) {
    return 0;
  }
  const Http2Session& session = *it->second.session;
  return session.Usable() ? session.StreamLimit() : 0;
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
    RetireLocked(place);
    told = m_onPlaceChanged;
  }
  if (told) told();
}

bool ConnectionPool::FellBack(const Text& placeKey) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_places.find(placeKey);
  return it != m_places.end() && it->second.http11Only;
}

void ConnectionPool::GiveUpSession(const Text& placeKey,
                                   const std::shared_ptr<Http2Session>& session) {
  std::function<void()> told;
  {
    std::lock_guard lock(m_mutex);
    Place& place = m_places[placeKey];
    if (!session || place.session != session) return;
    // A server that gave no room with none of ours open allows no stream at all.
    if (session->Idle()) place.http11Only = true;
    RetireLocked(place);
    told = m_onPlaceChanged;
  }
  if (told) told();
}

}  // namespace bf

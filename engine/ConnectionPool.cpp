#include "engine/ConnectionPool.h"

#include <algorithm>
#include <string>

namespace bf {

Text PlaceKey(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

HttpConnection& ConnectionPool::Acquire(const Url& url) {
  const Text key = PlaceKey(url);
  std::lock_guard lock(m_mutex);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->inUse || it->key != key) {
      ++it;
    } else if (it->connection->Stale()) {
      it = m_entries.erase(it);
    } else {
      it->inUse = true;
      return *it->connection;
    }
  }
  // Room for one more: the idle connection used longest ago goes first.
  while (static_cast<int>(m_entries.size()) >= m_maxOpen) {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
      if (!it->inUse && (oldest == m_entries.end() || it->lastUse < oldest->lastUse)) oldest = it;
    }
    if (oldest == m_entries.end()) break;  // more users than connections: theirs to keep
    m_entries.erase(oldest);
  }
  Entry entry;
  entry.connection = std::make_unique<PooledConnection>(m_connectWait);
  entry.key = key;
  entry.inUse = true;
  if (m_interrupted) entry.connection->Interrupt();
  m_entries.push_back(std::move(entry));
  return *m_entries.back().connection;
}

void ConnectionPool::Release(HttpConnection& connection, bool keepOpen) {
  std::lock_guard lock(m_mutex);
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

void ConnectionPool::InterruptAll() {
  std::lock_guard lock(m_mutex);
  m_interrupted = true;
  for (Entry& entry : m_entries) entry.connection->Interrupt();
}

int ConnectionPool::Held() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_entries.size());
}

}  // namespace bf

#pragma once
// Persistent connections shared by the engine's workers, one set per scheme, host and port.
// A connection handed back open waits idle for the next request to the same place; at most
// `maxOpen` sockets are open at any time, idle ones closed first to make room.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/PooledConnection.h"
#include "http/ConnectionSource.h"

namespace bf {

class ConnectionPool : public ConnectionSource {
 public:
  explicit ConnectionPool(int maxOpen, int connectWaitSeconds = kConnectWaitSeconds)
      : m_maxOpen(maxOpen), m_connectWait(connectWaitSeconds) {}

  // An idle open connection to the URL's place, else a new one that is not open yet.
  HttpConnection& Acquire(const Url& url) override;
  void Release(HttpConnection& connection, bool keepOpen) override;

  // Ends every connection, in use or idle; all later ones are born interrupted.
  void InterruptAll();
  // Connections held, in use or idle (each has at most one socket).
  int Held() const;

 private:
  struct Entry {
    std::unique_ptr<PooledConnection> connection;
    Text key;
    bool inUse = false;
    std::uint64_t lastUse = 0;
  };

  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  const int m_maxOpen;
  const int m_connectWait;
  std::uint64_t m_clock = 0;
  bool m_interrupted = false;
};

// What connections are shared by: scheme, host and port.
Text PlaceKey(const Url& url);

}  // namespace bf

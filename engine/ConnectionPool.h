#pragma once
// Persistent connections shared by the engine's workers, one set per scheme, host and port.
// A connection handed back open waits idle for the next request to the same place; at most
// `maxOpen` HTTP/1.1 sockets are open at any time, idle ones closed first to make room.
// Over TLS, when allowed, the first connection to a place offers HTTP/2 while the others
// wait for its answer: a server that takes it gets every request as a stream on that one
// connection; one that does not gets HTTP/1.1 connections that continue its TLS session.
// When that first handshake fails, the next ones are tried side by side, not one at a time.
// A session that went away, broke or was given up is ended as soon as no stream of it is
// in use; one that wanted HTTP/1.1, broke the protocol or allowed no stream at all makes
// the place speak HTTP/1.1.
//
// Locks: the engine asks the pool under its own lock, and the pool asks a session under
// its; a session's reader tells the pool (and the engine) of changes holding neither. A
// session's end joins its reader, so it happens only on a worker's thread holding no lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/PooledConnection.h"
#include "http/ConnectionSource.h"
#include "http/Http2Session.h"
#include "http/RequestTrace.h"

namespace bf {

class RoutedConnection;

struct PoolSettings {
  int maxOpen = 1;
  int connectWaitSeconds = kConnectWaitSeconds;
  bool http2 = false;  // offer HTTP/2 to TLS servers
  Http2Settings http2Settings;
  RequestTrace* trace = nullptr;  // told what each new connection speaks
  HostAddresses hostAddresses;    // where named hosts are reached instead of their lookup
};

class ConnectionPool : public ConnectionSource {
 public:
  explicit ConnectionPool(int maxOpen, int connectWaitSeconds = kConnectWaitSeconds);
  explicit ConnectionPool(const PoolSettings& settings);
  ~ConnectionPool() override;

  // An idle open connection to the URL's place, else one that finds its way when opened.
  HttpConnection& Acquire(const Url& url) override;
  void Release(HttpConnection& connection, bool keepOpen) override;

  // Ends every connection, in use or idle; all later ones are born interrupted.
  void InterruptAll();
  // Connections held, in use or idle (each has at most one socket of its own).
  int Held() const;
  // Streams allowed at once on the place's HTTP/2 connection; 0 when it has none. Under
  // the caller's own lock too.
  int StreamLimit(const Text& placeKey) const;
  // Told, without the pool's locks, when a place's protocol or stream limit became known.
  void OnPlaceChanged(std::function<void()> callback);
  // The place speaks HTTP/1.1 for the rest of the pool's life.
  void FallBack(const Text& placeKey);
  bool FellBack(const Text& placeKey) const;
  // The place's session gave no room for a stream within a wait: the next request there
  // goes on another connection, over HTTP/1.1 when the session allowed none at all.
  void GiveUpSession(const Text& placeKey, const std::shared_ptr<Http2Session>& session);
  // Sessions still held (for tests): in use, or ended but not yet let go.
  int Sessions() const;

 private:
  friend class RoutedConnection;
  enum class Protocol { kUnknown, kProbing, kHttp11, kHttp2 };
  struct Place {
    Protocol protocol = Protocol::kUnknown;
    std::shared_ptr<Http2Session> session;
    bool http11Only = false;
    // The last first handshake failed: connections there are opened side by side.
    bool probeFailed = false;
  };
  struct Entry {
    std::unique_ptr<PooledConnection> connection;
    Text key;
    bool inUse = false;
    std::uint64_t lastUse = 0;
  };

  // Finds the connection's way to the URL: a stream of the place's HTTP/2 session or an
  // HTTP/1.1 connection, opening what is needed. Called by RoutedConnection::Open.
  FetchError Route(RoutedConnection& routed, const Url& url);
  // An idle connection to `key` still fit for use, taken; null when there is none. Under
  // m_mutex.
  PooledConnection* TakeIdleLocked(const Text& key);
  // An idle connection to `key` taken for use, else a new one; under m_mutex.
  PooledConnection& TakePlainLocked(const Text& key);
  void ReleasePlainLocked(PooledConnection& connection, bool keepOpen);
  // The place's session is used no more: it ends once no stream of it is in use.
  void RetireLocked(Place& place);
  // Takes the retired sessions nobody uses any more, to end once the lock is let go.
  std::vector<std::shared_ptr<Http2Session>> UnusedLocked();
  // Makes a session of an open connection that agreed on HTTP/2; under m_mutex.
  std::shared_ptr<Http2Session> StartSessionLocked(PooledConnection& probe);
  void LimitChanged();

  const PoolSettings m_settings;
  mutable std::mutex m_mutex;
  std::condition_variable m_probed;
  std::vector<Entry> m_entries;
  std::map<Text, Place> m_places;
  std::vector<std::weak_ptr<Http2Session>> m_sessions;  // every one made, to interrupt
  // Sessions no place uses any more, until no stream of theirs is in use.
  std::vector<std::shared_ptr<Http2Session>> m_retired;
  std::vector<std::unique_ptr<RoutedConnection>> m_lent;
  std::function<void()> m_onPlaceChanged;
  std::uint64_t m_clock = 0;
  bool m_interrupted = false;
};

// What connections are shared by: scheme, host and port.
Text PlaceKey(const Url& url);

}  // namespace bf

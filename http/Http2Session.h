#pragma once
// HTTP/2 over one connection (nghttp2): many requests at once as streams, each read by its
// own caller as if it were an HTTP/1.1 connection of its own, so the exchange and every
// per-file rule above it stay as they are. A reader thread moves what arrives to the
// streams; whoever has something to send sends it, one write for all that is waiting.
// nghttp2's headers stay inside the .cpp file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Text.h"
#include "http/HttpConnection.h"

namespace bf {

inline constexpr int kMaxStreams = 100;

struct Http2Settings {
  int maxStreams = kMaxStreams;  // at once, whatever the server allows
  // What the server may send before it hears that we read it. A stream's: a page of several
  // MiB comes without a pause for its window even at a 100 ms round trip. The connection's:
  // 800 MB/s at a 20 ms round trip across all streams, and the most that can wait in memory
  // when the disk is slower than the network.
  std::int32_t streamWindow = 4 << 20;
  std::int32_t connectionWindow = 16 << 20;
};

// How a stream ended, for the caller to decide what next.
enum class Http2End {
  kOpen,            // not yet
  kDone,            // the whole response came
  kRefused,         // the server refused it unprocessed (REFUSED_STREAM): ask again
  kGoneAway,        // above the last stream a GOAWAY promised to answer: ask again elsewhere
  kHttp11Required,  // the server wants this host over HTTP/1.1
  kProtocolError,   // the connection broke the protocol: this host is no HTTP/2 host
  kReset,           // reset for another reason
  kLost,            // the connection ended under it
};

class Http2Session {
 public:
  struct Stream;

  // Takes `transport`, open, with HTTP/2 agreed on it; `wake` ends a receive on it that is
  // under way (from another thread). Queues the preface, the settings and the connection's
  // window; they leave with the first requests.
  Http2Session(std::unique_ptr<HttpConnection> transport, std::function<void()> wake,
               const Http2Settings& settings);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // New streams may start here: it neither failed nor was told to go away.
  bool Usable() const;
  // Streams allowed at once: ours and the server's limit, the smaller.
  int StreamLimit() const;
  // Told (on the reader's thread, without locks held) when StreamLimit may have changed.
  void OnLimitChanged(std::function<void()> callback);
  // Why new streams may not start, once they may not: kGoneAway, kHttp11Required,
  // kProtocolError or kLost.
  Http2End Ending() const;

  // Sends an HTTP/1.1 request (no body) as a new stream, waiting while the session has as
  // many streams as it may; null when it could not (the session is not usable, or the request
  // is no such request).
  std::shared_ptr<Stream> Submit(const Bytes& request, const Text& scheme);
  // The response as HTTP/1.1 bytes: the head, then the body as it arrives; kClosed at its
  // end, kFailed when the stream ended otherwise (End tells how), kSilent after the wait.
  // Bytes handed out before are counted as read: the server may send as much again.
  ReceiveOutcome Receive(Stream& stream, Bytes& piece, int waitSeconds);
  Http2End End(Stream& stream) const;
  // Bytes of the response handed out so far.
  std::int64_t Delivered(Stream& stream) const;
  // The caller is done with it: a stream not yet ended is reset (CANCEL).
  void Close(Stream& stream);

  // From any thread: every stream is reset and the connection ends; streams fail at once.
  void Interrupt();

 private:
  struct Callbacks;
  friend struct Callbacks;

  void ReadLoop();
  // Sends what nghttp2 has queued, with whatever others queued meanwhile; returns unlocked.
  void Flush(std::unique_lock<std::mutex>& lock);
  void FailLocked(Http2End why);
  int StreamLimitLocked() const;
  // Counts what the stream's caller has read as room the server may fill again.
  void GiveBack(Stream& stream);
  void EndStreamLocked(Stream& stream, Http2End end);

  std::unique_ptr<HttpConnection> m_transport;
  std::function<void()> m_wake;
  const Http2Settings m_settings;
  struct Native;
  std::unique_ptr<Native> m_native;  // the nghttp2 session

  mutable std::mutex m_mutex;
  std::condition_variable m_room;  // a stream ended, or the session did
  std::map<std::int32_t, std::shared_ptr<Stream>> m_streams;
  int m_active = 0;
  std::atomic<std::size_t> m_owed{0};  // read, not yet told to the connection's window
  Bytes m_outbox;
  bool m_sending = false;
  bool m_dead = false;  // failed or ended: no stream goes on
  Http2End m_ending = Http2End::kOpen;
  std::int32_t m_lastStreamId = -1;  // from a GOAWAY
  bool m_stop = false;
  std::function<void()> m_onLimit;
  std::thread m_reader;
};

}  // namespace bf

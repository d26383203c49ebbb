#pragma once
// HTTP/2 over one connection (nghttp2): many requests at once as streams. A reader thread
// takes what arrives: a stream's head is kept for its caller, who waits only for the head,
// the end or a failure; its DATA goes to the caller's receiver from the reader's thread as it
// comes, and the window is given back once the bytes are written (as curl does), so nothing
// waits in memory for the caller's thread. Whoever has something to send sends it, one write
// for all that is waiting. nghttp2's headers stay inside the .cpp file.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "http/HttpConnection.h"

namespace bf {

inline constexpr int kMaxStreams = 100;

struct Http2Settings {
  int maxStreams = kMaxStreams;  // at once, whatever the server allows
  // What the server may send before it hears that we wrote it. A stream's: a page of several
  // MiB comes without a pause for its window even at a 100 ms round trip. The connection's:
  // 800 MB/s at a 20 ms round trip across all streams.
  std::int32_t streamWindow = 4 << 20;
  std::int32_t connectionWindow = 16 << 20;
  // How long the answer to a PING may take once a wait on a stream ran out.
  int pingWaitSeconds = 5;
};

// How a stream ended, for the caller to decide what next.
enum class Http2End {
  kOpen,            // not yet
  kDone,            // the whole response came, with its END_STREAM
  kRefused,         // the server refused it unprocessed (REFUSED_STREAM)
  kGoneAway,        // above the last stream a GOAWAY promised to answer: never begun
  kHttp11Required,  // the server wants this host over HTTP/1.1
  kProtocolError,   // the connection broke the protocol: this host is no HTTP/2 host
  kReset,           // reset for another reason, or closed before its END_STREAM
  kMalformed,       // its head or framing broke HTTP's rules
  kLost,            // the connection ended under it
  kNoRoom,          // the server gave no room for it within the wait
  kTakeFailed,      // its receiver refused a piece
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

  // New streams may start here: it neither failed nor was told to go away, and no check of it
  // is under way.
  bool Usable() const;
  // No stream of it is open.
  bool Idle() const;
  // Some stream of it got its head: the server answers here.
  bool Answered() const;
  // Streams allowed at once: ours, the server's limit and what it took before it refused
  // one, the smallest (0 when the server allows none).
  int StreamLimit() const;
  // Told (on the reader's thread, without locks held) when StreamLimit may have changed.
  void OnLimitChanged(std::function<void()> callback);
  // Why new streams may not start, once they may not: kGoneAway, kHttp11Required,
  // kProtocolError or kLost.
  Http2End Ending() const;

  // Sends an HTTP/1.1 request (no body) as a new stream, waiting up to `waitSeconds` while
  // the session has as many streams as it may, then for `turn` (when given; false: nothing
  // goes, and `why` is kOpen); null when it could not, `why` saying why (kNoRoom, the
  // session's ending, kMalformed for no such request).
  std::shared_ptr<Stream> Submit(const Bytes& request, const Text& scheme, int waitSeconds,
                                 const std::function<bool()>& turn, Http2End& why);
  // Waits for the final head (interim ones passed over).
  MessageWait AwaitHead(Stream& stream, ResponseHead& head, int waitSeconds);
  // The body goes to `receiver` from now on, what came before first; null: to nobody (what
  // comes is given back unread), once a piece being handed is taken.
  void Deliver(Stream& stream, BodyReceiver* receiver);
  // kReady once the stream ended with its END_STREAM and every byte was taken.
  MessageWait AwaitEnd(Stream& stream, int waitSeconds);
  Http2End End(const Stream& stream) const;
  bool HeadCame(const Stream& stream) const;
  // The caller is done with it: a stream not yet ended is reset (CANCEL).
  void Close(Stream& stream);
  // A wait on a stream ran out: no new stream starts here, a PING goes out, and the
  // connection ends unless its answer comes within the PING wait.
  void Check();

  // From any thread: every stream is reset and the connection ends; streams fail at once.
  void Interrupt();

 private:
  struct Callbacks;
  friend struct Callbacks;
  struct Native;
  // What the reader took from one piece for streams, handed to them after the session's
  // lock is let go: DATA to write, or the stream's end once its DATA is written.
  struct Arrival {
    std::shared_ptr<Stream> stream;
    std::size_t offset = 0;  // in m_arrived
    std::size_t size = 0;
    Http2End end = Http2End::kOpen;  // not kOpen: the stream ended so
  };

  void ReadLoop();
  // Hands out what the last piece brought, then gives back the windows of what was written.
  void HandOut(std::vector<Arrival>& arrivals, Bytes& bytes);
  // Sends what nghttp2 has queued, with whatever others queued meanwhile; returns unlocked.
  void Flush(std::unique_lock<std::mutex>& lock);
  void FailLocked(Http2End why);
  // Tells the streams closed while frames were sent (reset by us) that they ended.
  void TellResetsLocked();
  int StreamLimitLocked() const;
  bool UsableLocked() const;
  // Gives back what the streams' callers wrote (or dropped) to the windows.
  void ConsumeLocked(std::int32_t id, std::size_t size);

  std::unique_ptr<HttpConnection> m_transport;
  std::function<void()> m_wake;
  const Http2Settings m_settings;
  std::unique_ptr<Native> m_native;  // the nghttp2 session

  mutable std::mutex m_mutex;
  std::condition_variable m_room;  // a stream ended, the limit changed, or the session ended
  std::map<std::int32_t, std::shared_ptr<Stream>> m_streams;
  int m_active = 0;
  int m_refusedCap = kMaxStreams;  // streams it had when it refused one (at least one)
  // Refusals since the last head: each puts the next new stream off a little longer.
  int m_refusals = 0;
  std::chrono::steady_clock::time_point m_refusedUntil;
  // From the piece being read (taken by the reader at once), or streams closed as their
  // resets were sent.
  std::vector<Arrival> m_arrivals;
  Bytes m_arrived;
  Bytes m_outbox;
  bool m_sending = false;
  bool m_dead = false;  // failed or ended: no stream goes on
  Http2End m_ending = Http2End::kOpen;
  std::int32_t m_lastStreamId = -1;  // from a GOAWAY
  bool m_answered = false;
  bool m_checking = false;  // a PING is out after a stream's wait ran out
  std::chrono::steady_clock::time_point m_pingDeadline;
  bool m_stop = false;
  std::function<void()> m_onLimit;
  std::thread m_reader;
};

}  // namespace bf

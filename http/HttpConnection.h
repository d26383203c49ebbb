#pragma once
// The connection one exchange talks over. Whoever makes it owns it: the exchange opens it
// when it is not open, and closes it unless asked to hand it back open for the next request.
// Tests put an in-memory one in its place to watch what the exchange does between receives.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "base/Text.h"
#include "http/FetchError.h"
#include "http/Url.h"

namespace bf {

enum class ReceiveOutcome {
  kData,    // one piece arrived
  kClosed,  // the peer closed the connection cleanly
  kSilent,  // nothing arrived within the wait
  kFailed,  // the connection broke (a reset, an error)
  // The connection ended without the secure layer's closing alert: whatever was being read
  // may have been cut off by someone on the way.
  kTruncated,
};

// The low-speed rule: fewer than `bytes` bytes within `time` since the last time that many had
// come. Without bytes there is no rule.
class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;

  SpeedFloor() = default;
  SpeedFloor(std::int64_t bytes, std::chrono::milliseconds time) : m_bytes(bytes), m_time(time) {}

  void Start() {
    m_since = Clock::now();
    m_count = 0;
  }
  // Counts what came (0 after a receive that waited in vain); true once the rule is broken.
  bool TooSlow(std::size_t received) {
    if (m_bytes <= 0) return false;
    const Clock::time_point now = Clock::now();
    m_count += static_cast<std::int64_t>(received);
    if (m_count >= m_bytes) {
      Start();
      return false;
    }
    return now - m_since >= m_time;
  }
  // What is left of the current window: a receive waits no longer before the rule is judged.
  Clock::duration Left() const {
    if (m_bytes <= 0) return Clock::duration::max();
    return m_since + m_time - Clock::now();
  }

 private:
  std::int64_t m_bytes = 0;
  std::chrono::milliseconds m_time{0};
  Clock::time_point m_since = Clock::now();
  std::int64_t m_count = 0;
};

// A receive's wait in whole seconds for `left` (rounded up), at least 1 and at most `most`.
inline int WaitSecondsFor(std::chrono::steady_clock::duration left, int most) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(
      std::max(left, std::chrono::steady_clock::duration::zero()));
  return static_cast<int>(std::clamp<std::int64_t>(seconds.count(), 1, std::max(most, 1)));
}

struct ResponseHead;

// Takes a response's body as it arrives, from whichever thread reads the connection (the
// exchange's own for HTTP/1.1, an HTTP/2 session's reader for a stream).
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // False when the body cannot go on (a full disk, a file too large): the receiver keeps why,
  // and nothing more is given to it.
  virtual bool Take(std::span<const std::uint8_t> bytes) = 0;
};

// How a message's wait ended.
enum class MessageWait {
  kReady,   // what was waited for came
  kSilent,  // nothing within the wait
  kEnded,   // the message ended otherwise: Failure says how
};

// Why a message ended other than whole.
struct MessageFailure {
  FetchError error = FetchError::kNone;
  // The server never began an answer to it: it may go again, unchanged, elsewhere.
  bool unbegun = false;
  // The connection had carried an answer before (see ExchangeResult).
  bool connectionServed = false;
};

// A request carried as a message of its own (an HTTP/2 stream), not as bytes on the
// connection: its head is read as fields, its body goes to a receiver from the connection's
// own thread as it arrives, and the exchange waits only for the head, the end or a failure.
class MessageExchange {
 public:
  virtual ~MessageExchange() = default;
  // Sends the request (an HTTP/1.1 request's text), waiting up to `waitSeconds` for room on
  // the connection and then for `turn` (the host's turn; false: it must not go, and it does
  // not); false when it could not go (Failure says why, unless the turn said no).
  virtual bool SendRequest(const Bytes& request, int waitSeconds,
                           const std::function<bool()>& turn) = 0;
  // The final head (interim ones passed over), read by the rules of ReadResponseFields.
  virtual MessageWait AwaitHead(ResponseHead& head, int waitSeconds) = 0;
  // From now on the body goes to `receiver` (what came before the call first); null: to
  // nobody, once the piece being handed (if any) is taken.
  virtual void Deliver(BodyReceiver* receiver) = 0;
  // kReady once the body ended whole (every byte taken); kEnded when it ended otherwise or
  // the receiver refused a piece.
  virtual MessageWait AwaitEnd(int waitSeconds) = 0;
  virtual MessageFailure Failure() const = 0;
  // A wait on it ran out: the connection is checked before it carries anything more. What
  // Failure says then tells whether the server never began it (it allows no stream at all).
  virtual void TimedOut() {}
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // Connects to the URL's host and port; kNone when connected.
  virtual FetchError Open(const Url& url) = 0;
  virtual bool IsOpen() const = 0;
  // True only when every byte was sent.
  virtual bool Send(const Bytes& data) = 0;
  // Replaces `piece` with what one receive brought (empty unless kData).
  virtual ReceiveOutcome Receive(Bytes& piece, int waitSeconds) = 0;
  virtual void Close() = 0;
  // Holds what Open does after the connect (a secure handshake) to the low-speed rule.
  virtual void SetSpeedFloor(const SpeedFloor&) {}
  // Why the last Open failed, in the words of the layer that knows (a certificate's
  // problem); empty when there is nothing to add to the error.
  virtual Text FailureDetail() const { return {}; }
  // Once open: the connection carries each request as a message of its own (HTTP/2);
  // null when requests and answers are bytes on it (HTTP/1.x).
  virtual MessageExchange* Messages() { return nullptr; }
};

}  // namespace bf

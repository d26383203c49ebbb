#pragma once
// The engine's spacing of requests: one schedule per place (scheme, host and port), each
// request given the place's next free slot under the lock, 1/N s after the one before, so
// no two requests to a host are closer than that however many workers and streams ask.
// A place idle for a while gets its next request at once and no burst after it.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/RequestPacing.h"

namespace bf {

// A slot is never put further off than this, however small the rate.
inline constexpr std::chrono::hours kLongestRequestSpacing{24};

class RequestPacer : public RequestPacing {
 public:
  using Clock = std::chrono::steady_clock;
  // Tests put a clock of their own here; empty: the steady clock, and sleeps in short steps
  // that look at the cancel token, as the pauses between retries do.
  struct Timing {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::duration)> sleep;
  };

  // perSecond: requests a second to each place; 0 (or less, or not a number): no spacing.
  explicit RequestPacer(double perSecond, Timing timing = {});

  bool AwaitTurn(const Url& url, const CancelToken* cancel) override;
  bool AwaitSend(const Url& url, const CancelToken* cancel) override;
  // The same for a place key (PlaceKey).
  bool AwaitTurn(const Text& place, const CancelToken* cancel);
  // Takes the place's next slot: when the request may go, at the earliest now.
  Clock::time_point Reserve(const Text& place);
  // The time the place's request about to go leaves: a spacing after the last that left, at
  // the earliest now; later slots move past it.
  Clock::time_point ReserveSend(const Text& place);
  bool Limited() const { return m_spacing > Clock::duration::zero(); }

 private:
  Clock::time_point Now() const;
  bool SleepUntil(Clock::time_point when, const CancelToken* cancel);

  Clock::duration m_spacing{};
  Timing m_timing;
  std::mutex m_mutex;
  std::map<Text, Clock::time_point> m_next;  // the earliest the place's next request may go
  std::map<Text, Clock::time_point> m_sent;  // when the place's last request left
};

}  // namespace bf

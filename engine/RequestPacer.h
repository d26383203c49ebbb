#pragma once
// The engine's spacing of requests: one schedule per place (scheme, host and port), each
// request given the place's next free slot under the lock, 1/N s after the one before, so
// no two requests to a host are closer than that however many workers and streams ask.
// A place idle for a while gets its next request at once and no burst after it.
//
// The pace of each place adapts to what it answers (additive increase, multiplicative
// decrease): it starts at the run's rate, halves on each 429 or 503 (and on a 403 after
// earlier successes, which some libraries answer to bursts), climbs back by a tenth of the
// starting rate every 20 successes, never above it, and waits out a Retry-After before the
// place's next request.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/RequestPacing.h"

namespace bf {

// A slot is never put further off than this, however small the rate.
inline constexpr std::chrono::hours kLongestRequestSpacing{24};
// Successes in a row after which a lowered pace climbs by a tenth of the starting rate.
inline constexpr int kSuccessesPerStep = 20;
// A pace never falls below the starting rate divided by this.
inline constexpr double kDeepestSlowdown = 64;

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
  bool Answered(const Url& url, int status, std::chrono::milliseconds pause) override;
  bool Answered(const Text& place, int status, std::chrono::milliseconds pause);
  // Takes the place's next slot: when the request may go, at the earliest now.
  Clock::time_point Reserve(const Text& place);
  // The time the place's request about to go leaves: a spacing after the last that left, at
  // the earliest now; later slots move past it.
  Clock::time_point ReserveSend(const Text& place);
  bool Limited() const { return m_start > 0; }
  // The place's requests a second now.
  double PaceOf(const Text& place) const;
  // Told (on the answering thread, outside the lock) each time a place's pace is lowered.
  void OnLowered(std::function<void(const Text& place, double perSecond)> told) {
    m_onLowered = std::move(told);
  }

 private:
  struct Place {
    Clock::time_point next{};               // the earliest its next request may go
    std::optional<Clock::time_point> sent;  // when its last request left
    double perSecond = 0;
    int successes = 0;            // since the pace last changed
    bool answeredWell = false;    // some request succeeded
    Clock::time_point lowered{};  // when the pace was last lowered
    bool everLowered = false;
  };

  Clock::time_point Now() const;
  Place& PlaceAt(const Text& place, Clock::time_point now);
  bool SleepUntil(Clock::time_point when, const CancelToken* cancel);
  static Clock::duration Spacing(double perSecond);

  double m_start = 0;  // the run's rate: where every place starts, and its ceiling
  Timing m_timing;
  std::function<void(const Text&, double)> m_onLowered;
  mutable std::mutex m_mutex;
  std::map<Text, Place> m_places;
};

}  // namespace bf

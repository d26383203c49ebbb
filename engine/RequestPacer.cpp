/*
 * Keeps one Place per key in a map under a single mutex. Reserve and ReserveSend hand out time
 * slots, SleepUntil waits for a slot in cancellable steps, and Answered adjusts the place's pace
 * from the status it got. A place is made on first mention, with its next slot at that moment and
 * the starting rate. With no starting rate nothing is recorded: the Await calls only report
 * cancellation, and Answered returns false.
 */
#include "engine/RequestPacer.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "engine/ConnectionPool.h"

namespace bf {

namespace {

// As long as a cancel is allowed to take, like the pauses between retries.
constexpr std::chrono::milliseconds kCancelCheck{50};

// 304 counts as success because a conditional request was answered.
bool Succeeded(int status) { return (status >= 200 && status < 300) || status == 304; }

}  // namespace

RequestPacer::RequestPacer(double perSecond, Timing timing) : m_timing(std::move(timing)) {
  // A negative, infinite or NaN rate leaves m_start at 0, which means no spacing.
  if (perSecond > 0 && std::isfinite(perSecond)) m_start = perSecond;
}

RequestPacer::Clock::duration RequestPacer::Spacing(double perSecond) {
  // In floating seconds first: the spacing of a very small rate would not fit the clock's
  // ticks.
  const double seconds = std::min(
      1.0 / perSecond, std::chrono::duration<double>(kLongestRequestSpacing).count());
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

RequestPacer::Clock::time_point RequestPacer::Now() const {
  return m_timing.now ? m_timing.now() : Clock::now();
}

RequestPacer::Place& RequestPacer::PlaceAt(const Text& place, Clock::time_point now) {
  const auto [entry, made] = m_places.try_emplace(place);
  if (made) {
    entry->second.next = now;
    entry->second.perSecond = m_start;
  }
  return entry->second;
}

RequestPacer::Clock::time_point RequestPacer::Reserve(const Text& place) {
  const Clock::time_point now = Now();
  std::lock_guard lock(m_mutex);
  Place& entry = PlaceAt(place, now);
  // Example at 2 per second, with the place idle so next lies in the past: the first caller gets
  // now and next becomes now + 0.5 s. A second caller at the same instant gets now + 0.5 s, and
  // next moves to now + 1 s.
  const Clock::time_point slot = std::max(now, entry.next);
  entry.next = slot + Spacing(entry.perSecond);
  return slot;
}

RequestPacer::Clock::time_point RequestPacer::ReserveSend(const Text& place) {
  const Clock::time_point now = Now();
  std::lock_guard lock(m_mutex);
  Place& entry = PlaceAt(place, now);
  const Clock::duration spacing = Spacing(entry.perSecond);
  // Departures are spaced apart from the slots: the first send leaves now, and each later one
  // leaves at least a spacing after the one before. next is pushed past it so reserved slots
  // follow the send.
  const Clock::time_point leaves = entry.sent ? std::max(now, *entry.sent + spacing) : now;
  entry.sent = leaves;
  entry.next = std::max(entry.next, leaves + spacing);
  return leaves;
}

double RequestPacer::PaceOf(const Text& place) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_places.find(place);
  return it == m_places.end() ? m_start : it->second.perSecond;
}

bool RequestPacer::AwaitTurn(const Url& url, const CancelToken* cancel) {
  return AwaitTurn(PlaceKey(url), cancel);
}

bool RequestPacer::AwaitSend(const Url& url, const CancelToken* cancel) {
  if (!Limited()) return cancel == nullptr || !cancel->Cancelled();
  return SleepUntil(ReserveSend(PlaceKey(url)), cancel);
}

bool RequestPacer::AwaitTurn(const Text& place, const CancelToken* cancel) {
  if (!Limited()) return cancel == nullptr || !cancel->Cancelled();
  return SleepUntil(Reserve(place), cancel);
}

bool RequestPacer::SleepUntil(Clock::time_point slot, const CancelToken* cancel) {
  auto cancelled = [&] { return cancel != nullptr && cancel->Cancelled(); };
  for (Clock::time_point now = Now(); now < slot; now = Now()) {
    if (cancelled()) return false;
    // Each sleep lasts at most 50 ms, so a cancel is noticed within that time. The loop reads the
    // clock again after every step.
    const Clock::duration step = std::min<Clock::duration>(kCancelCheck, slot - now);
    if (m_timing.sleep) {
      m_timing.sleep(step);
    } else {
      std::this_thread::sleep_for(step);
    }
  }
  // A cancel that arrives during the last step still fails the turn.
  return !cancelled();
}

bool RequestPacer::Answered(const Url& url, int status, std::chrono::milliseconds pause) {
  return Answered(PlaceKey(url), status, pause);
}

bool RequestPacer::Answered(const Text& place, int status, std::chrono::milliseconds pause) {
  // Status 0 means no answer, so there is nothing to learn from it.
  if (!Limited() || status == 0) return false;
  const Clock::time_point now = Now();
  double lowered = 0;
  bool slowDown = false;
  {
    std::lock_guard lock(m_mutex);
    Place& entry = PlaceAt(place, now);
    // Nothing before the pause it asked for, whoever asks next.
    if (pause.count() >= 0) {
      entry.next =
          std::max(entry.next,
                   now + std::chrono::duration_cast<Clock::duration>(
                             std::min<std::chrono::milliseconds>(pause, kLongestRequestSpacing)));
    }
    if (Succeeded(status)) {
      entry.answeredWell = true;
      // Only a lowered pace climbs back. Example with a start of 10 lowered to 2.5: after 20
      // successes it rises to 3.5, then 4.5, and so on, capped at 10.
      if (entry.perSecond < m_start && ++entry.successes >= kSuccessesPerStep) {
        entry.successes = 0;
        entry.perSecond = std::min(m_start, entry.perSecond + m_start / 10);
      }
      return false;
    }
    // A 403 slows the place only after some request there succeeded, so a place that refuses from
    // the start keeps its pace.
    slowDown = status == 429 || status == 503 || (status == 403 && entry.answeredWell);
    if (!slowDown) return false;
    entry.successes = 0;
    // Requests under way when the pace was lowered answer at the old pace: one lowering for
    // them all, until a spacing at the new pace has passed.
    if (entry.everLowered && now - entry.lowered < Spacing(entry.perSecond)) return true;
    const double floor = m_start / kDeepestSlowdown;
    // Example: a start of 8 gives a floor of 0.125 per second.
    if (entry.perSecond <= floor) return true;
    entry.perSecond = std::max(floor, entry.perSecond / 2);
    entry.lowered = now;
    entry.everLowered = true;
    lowered = entry.perSecond;
  }
  // The callback runs after the lock is released, so it may call PaceOf.
  if (m_onLowered) m_onLowered(place, lowered);
  return slowDown;
}

}  // namespace bf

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

}  // namespace

RequestPacer::RequestPacer(double perSecond, Timing timing) : m_timing(std::move(timing)) {
  if (!(perSecond > 0) || !std::isfinite(perSecond)) return;
  // In floating seconds first: the spacing of a very small rate would not fit the clock's
  // ticks.
  const double seconds = std::min(
      1.0 / perSecond, std::chrono::duration<double>(kLongestRequestSpacing).count());
  m_spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

RequestPacer::Clock::time_point RequestPacer::Now() const {
  return m_timing.now ? m_timing.now() : Clock::now();
}

RequestPacer::Clock::time_point RequestPacer::Reserve(const Text& place) {
  const Clock::time_point now = Now();
  std::lock_guard lock(m_mutex);
  const auto entry = m_next.try_emplace(place, now).first;
  const Clock::time_point slot = std::max(now, entry->second);
  entry->second = slot + m_spacing;
  return slot;
}

RequestPacer::Clock::time_point RequestPacer::ReserveSend(const Text& place) {
  const Clock::time_point now = Now();
  std::lock_guard lock(m_mutex);
  const auto sent = m_sent.find(place);
  const Clock::time_point leaves =
      sent == m_sent.end() ? now : std::max(now, sent->second + m_spacing);
  m_sent[place] = leaves;
  Clock::time_point& next = m_next.try_emplace(place, now).first->second;
  next = std::max(next, leaves + m_spacing);
  return leaves;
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
    const Clock::duration step = std::min<Clock::duration>(kCancelCheck, slot - now);
    if (m_timing.sleep) {
      m_timing.sleep(step);
    } else {
      std::this_thread::sleep_for(step);
    }
  }
  return !cancelled();
}

}  // namespace bf

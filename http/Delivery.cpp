#include "http/Delivery.h"

#include <algorithm>
#include <thread>

namespace bf {

namespace {

using Clock = std::chrono::steady_clock;

// Unbegun exchanges may take this many receive waits in all before the last one stands.
constexpr int kResendWaits = 2;
// A connection that had answered nothing is not asked again at once: a server that ends
// every connection unanswered is asked no faster than this, growing to the most.
constexpr std::chrono::milliseconds kFirstResendPause{250};
constexpr std::chrono::milliseconds kMostResendPause{2000};

bool Cancelled(const FileRequest& request) {
  return request.cancel != nullptr && request.cancel->Cancelled();
}

void Pause(std::chrono::milliseconds wait, const FileRequest& request) {
  const auto end = Clock::now() + wait;
  while (Clock::now() < end && !Cancelled(request)) {
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), end - Clock::now()));
  }
}

}  // namespace

Delivery Deliver(ConnectionSource& source, const Url& url, const RequestSettings& settings,
                 const FileRequest& request, ExchangeHop hop) {
  Delivery delivery;
  const auto givenUp = [&] {
    if (request.health == nullptr) return false;
    delivery.host = request.health->GivenUp(url);
    if (delivery.host.error == FetchError::kNone) return false;
    delivery.outcome = Delivery::Outcome::kGivenUp;
    return true;
  };
  // Once its connection is open the request leaves a turn after the one before, whatever the
  // connection took; the host may be given up during the waits.
  hop.awaitTurn = [&] {
    if (request.pacing != nullptr && !request.pacing->AwaitSend(url, request.cancel)) {
      delivery.outcome = Delivery::Outcome::kCancelled;
      return false;
    }
    return !givenUp();
  };
  const Clock::duration bound = std::chrono::seconds(kResendWaits * settings.receiveWaitSeconds);
  Clock::duration unbegun{};
  std::chrono::milliseconds pause = kFirstResendPause;
  bool fresh = false;
  for (;;) {
    if (givenUp()) return delivery;
    // The host's turn comes before a connection is taken and before the exchange's clocks
    // start: the wait is no silence of the server's.
    if (request.pacing != nullptr && !request.pacing->AwaitTurn(url, request.cancel)) {
      delivery.outcome = Delivery::Outcome::kCancelled;
      return delivery;
    }
    if (givenUp()) return delivery;
    HttpConnection& connection = source.Acquire(url);
    // Again after a kept connection failed unanswered: on a new one.
    if (fresh && connection.IsOpen()) connection.Close();
    const Clock::time_point began = Clock::now();
    delivery.exchange = Exchange(connection, url, settings, request, hop);
    const ExchangeResult& exchange = delivery.exchange;
    delivery.took = Clock::now() - began - exchange.turnWait;
    source.Release(connection, exchange.connectionKept);
    if (delivery.outcome != Delivery::Outcome::kExchanged) return delivery;
    unbegun += delivery.took;
    const bool again = exchange.unbegun && unbegun < bound && !Cancelled(request);
    // A re-send that heard nothing within the wait counts against the host like any other.
    if (request.health != nullptr && (!again || exchange.error == FetchError::kResponseTimedOut)) {
      request.health->Attempted(url, exchange.error, delivery.took);
    }
    if (!again) return delivery;
    fresh = true;
    if (!exchange.connectionServed) {
      Pause(pause, request);
      pause = std::min(pause * 2, kMostResendPause);
    }
  }
}

}  // namespace bf

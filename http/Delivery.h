#pragma once
// A request as the server sees it: each one waits for the host's turn, and one the server
// never began (a stream it refused or left unprocessed, one it wants over HTTP/1.1, a
// connection lost before any answer) goes again at once, unchanged and unseen by the retries
// above, to a healthy connection of the source. The re-sends are bounded by time and by the
// host's give-up rule, not by a count. The only layer that sends a request again.

#include <chrono>

#include "http/ConnectionSource.h"
#include "http/Exchange.h"
#include "http/FileRequest.h"
#include "http/RequestSettings.h"
#include "http/Url.h"

namespace bf {

struct Delivery {
  enum class Outcome {
    kExchanged,  // an exchange ran: `exchange` says how it went
    kCancelled,  // cancelled while waiting for the host's turn; nothing went
    kGivenUp,    // the host was given up before the request went
  };
  Outcome outcome = Outcome::kExchanged;
  ExchangeResult exchange;
  HostGiveUp host;  // for kGivenUp
  // The last exchange's own time, from its send to its end (no turn waited for).
  std::chrono::steady_clock::duration took{};
};

// One request of the file through `source`, to `url`; each send waits for the host's turn
// (request.pacing; none: at once), and every outcome that says something of the host is told
// to request.health (the last, and a re-sent one that heard nothing within the wait).
Delivery Deliver(ConnectionSource& source, const Url& url, const RequestSettings& settings,
                 const FileRequest& request, ExchangeHop hop);

}  // namespace bf

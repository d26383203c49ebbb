#pragma once
// What the fetches of one run learn of each host together: every attempt reports how it
// ended, so a host that keeps refusing or keeps silent is given up after a few attempts in
// all, and no fetch makes a further one at it.

#include <chrono>

#include "http/FetchError.h"
#include "http/Url.h"

namespace bf {

// Why a host was given up: kHostNotAnswering (its connects failed), kHostSilent (it took
// connections and said nothing) or kHostAskedToWait (it asked for a longer pause than a run
// waits); kNone while it is not.
struct HostGiveUp {
  FetchError error = FetchError::kNone;
  // From the start of the first failed attempt in the row; for kHostAskedToWait, the pause
  // the host asked for.
  int waitedSeconds = 0;
};

class HostHealth {
 public:
  virtual ~HostHealth() = default;
  // After each attempt at the URL's host: how it ended (kNone: it succeeded) and how long it
  // took. Safe from any thread.
  virtual void Attempted(const Url& url, FetchError error,
                         std::chrono::steady_clock::duration took) = 0;
  virtual HostGiveUp GivenUp(const Url& url) const = 0;
  // The URL's host asked for a pause longer than the run waits: it is not asked again.
  virtual void AskedToWait(const Url& url, std::chrono::seconds pause) = 0;
};

}  // namespace bf

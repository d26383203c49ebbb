#pragma once
// What every request of a run shares: the identity headers, cookies, retry policy, waits and
// limits. The front end fills one and every layer down to the exchange reads it by const
// reference; what differs from file to file (URL, local path, validators, this file's
// Referer) travels beside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/Text.h"
#include "base/Version.h"
#include "http/Cookies.h"
#include "http/HostAddresses.h"
#include "http/RequestTrace.h"
#include "http/SocketConnection.h"

namespace bf {

inline constexpr int kReceiveWaitSeconds = 15;
inline constexpr std::int64_t kDefaultMaxFileSize = 512LL * 1024 * 1024;
inline constexpr std::int64_t kDefaultLowSpeedBytes = 1024;
inline constexpr std::chrono::milliseconds kDefaultLowSpeedTime{30000};

// What one file may cost before it is abandoned.
struct TransferLimits {
  // A file that announces or reaches more bytes than this is abandoned, its partial file
  // removed.
  std::int64_t maxFileSize = kDefaultMaxFileSize;
  // Fewer than lowSpeedBytes in lowSpeedTime abandons the exchange, keeping the partial
  // file for a later run; 0 bytes turns the check off.
  std::int64_t lowSpeedBytes = kDefaultLowSpeedBytes;
  std::chrono::milliseconds lowSpeedTime = kDefaultLowSpeedTime;
};

struct RetryPolicy {
  int maxRetries = 3;                         // attempts after the first
  std::chrono::milliseconds firstPause{500};  // doubled for each further retry
  std::chrono::milliseconds maxRetryAfter{30000};
  // Waits between attempts; tests put a recorder here. Empty: sleep, checking the cancel
  // token now and then.
  std::function<void(std::chrono::milliseconds)> pause;
};

// What the front ends send as User-Agent unless told otherwise.
inline Text DefaultUserAgent() { return Text("BookFetch/") + kVersion; }

struct RequestSettings {
  Text userAgent;               // empty: the request layouts' own
  bool withoutUserAgent = false;  // no User-Agent line at all
  std::vector<Cookie> cookies;  // each sent only where it matches
  // The Referer of every file after the start page; unset: the start page's address,
  // empty: none. Read where each file's Referer is chosen.
  std::optional<Text> referer;
  RetryPolicy retry;
  TransferLimits limits;
  // Silence allowed while waiting for the response and between pieces of its body.
  int receiveWaitSeconds = kReceiveWaitSeconds;
  // How long a connect (and a secure connection's handshake) may take.
  int connectWaitSeconds = kConnectWaitSeconds;
  // Speak HTTP/2 with TLS servers that choose it; false: HTTP/1.1 everywhere.
  bool http2 = true;
  // At most this many requests a second to each host (scheme, host and port), every attempt,
  // retry and redirect hop counted, whichever worker or stream sends it; fractions allowed
  // (0.5: one every 2 s), no burst beyond one request. 0: no limit. The engine keeps it
  // (RequestPacing); a fetch without one does not.
  double maxRequestsPerSecond = 0;
  // Told of every request and response, and of the engine's connections and hosts; none:
  // nothing is told.
  RequestTrace* trace = nullptr;
  // Addresses given for host names (--resolve); a connection the engine opens to such a host
  // goes there.
  HostAddresses hostAddresses;
};

}  // namespace bf

#include "http/FileFetch.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Path.h"
#include "http/Delivery.h"
#include "http/FetchErrorTable.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "http/PartialFile.h"
#include "http/SocketConnection.h"
#include "http/TlsConnection.h"

namespace bf {

namespace {

using std::chrono::milliseconds;

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void PauseFor(milliseconds wait, const RetryPolicy& policy, const CancelToken* cancel) {
  if (policy.pause) {
    policy.pause(wait);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (cancel != nullptr && cancel->Cancelled()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        milliseconds(50), end - std::chrono::steady_clock::now()));
  }
}

// An attempt that waited for the whole of a wait and heard nothing.
bool HeardNothing(FetchError error) {
  return error == FetchError::kConnectTimedOut || error == FetchError::kResponseTimedOut;
}

bool Cancelled(const FileRequest& request) {
  return request.cancel != nullptr && request.cancel->Cancelled();
}

}  // namespace

std::unique_ptr<HttpConnection> MakeConnection(const Url& url, int connectWaitSeconds) {
  if (url.scheme == "https") {
    auto tls = std::make_unique<TlsConnection>();
    tls->SetConnectWait(connectWaitSeconds);
    return tls;
  }
  auto plain = std::make_unique<SocketConnection>();
  plain->SetConnectWait(connectWaitSeconds);
  return plain;
}

HttpConnection& FreshConnectionSource::Acquire(const Url& url) {
  m_current = MakeConnection(url, m_connectWait);
  return *m_current;
}

void FreshConnectionSource::Release(HttpConnection& connection, bool) {
  connection.Close();
  if (&connection == m_current.get()) m_current.reset();
}

bool IsTransient(FetchError error, int status) {
  switch (FetchErrorInfo(error).retry) {
    case FetchRetry::kYes:
      return true;
    case FetchRetry::kByStatus:
      return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
             status == 504;
    case FetchRetry::kNo:
      break;
  }
  return false;
}

milliseconds RetryAfterWait(const Text& value, std::chrono::system_clock::time_point now) {
  if (value.empty()) return milliseconds(-1);
  if (value.find_first_not_of("0123456789") == Text::npos) {
    if (value.size() > 9) return milliseconds(std::chrono::hours(24 * 365));
    return std::chrono::seconds(std::stol(value));
  }
  const std::optional<SysSeconds> when = ParseHttpDate(value);
  if (!when) return milliseconds(-1);
  const auto wait = std::chrono::duration_cast<milliseconds>(*when - now);
  return std::max(wait, milliseconds(0));
}

FileResult FetchFile(ConnectionSource& source, const FileRequest& request,
                     const RequestSettings& settings) {
  return FetchFile(source, request.url, request, settings);
}

FileResult FetchFile(ConnectionSource& source, const Text& url, const FileRequest& request,
                     const RequestSettings& settings) {
  FileResult result;
  // Asking for a file that cannot be stored only costs the server's time.
  if (!request.localPath.empty() && NameTooLong(PartialPath(request.localPath))) {
    result.error = FetchError::kNameTooLong;
    return result;
  }
  Text current = url;
  for (;;) {
    result.finalUrl = current;
    const std::optional<Url> parsed = ParseUrl(current);
    if (!parsed) {
      result.error = FetchError::kBadUrl;
      break;
    }
    ExchangeHop hop;
    hop.source = url;
    // Decided again at every hop: a redirect may lead to another origin or to plain http.
    hop.referer = RefererFor(request.referer, *parsed);
    // Cookies go only to the hosts and paths they name, redirects included.
    hop.cookie = CookieHeaderFor(settings.cookies, *parsed);
    hop.keepCutPartial = true;
    hop.refuseNoContent = true;
    // The file's result is its last exchange's: each hop starts it afresh.
    ExchangeResult& exchange = result;
    exchange = ExchangeResult();
    std::chrono::steady_clock::duration unanswered{};
    // Only what failed after the server began is tried again here; what it never began was
    // sent again below, unseen.
    for (int retry = 0;; ++retry) {
      ++result.attempts;
      Delivery sent = Deliver(source, *parsed, settings, request, hop);
      if (sent.outcome != Delivery::Outcome::kExchanged) {
        --result.attempts;
        // A host given up meanwhile, by this file's attempts or others', is not tried again;
        // a file not yet tried there fails with the host's reason.
        if (retry == 0) {
          exchange.error = sent.outcome == Delivery::Outcome::kCancelled ? FetchError::kCancelled
                                                                         : sent.host.error;
          if (sent.outcome == Delivery::Outcome::kGivenUp) {
            result.waitedSeconds = sent.host.waitedSeconds;
          }
        }
        break;
      }
      exchange = std::move(sent.exchange);
      if (HeardNothing(exchange.error)) {
        unanswered += sent.took;
        result.waitedSeconds =
            static_cast<int>(std::chrono::round<std::chrono::seconds>(unanswered).count());
      }
      const milliseconds asked =
          exchange.Ok() ? milliseconds(-1)
                        : RetryAfterWait(exchange.retryAfter, std::chrono::system_clock::now());
      // The host's pace follows its answers; a 403 it gave for asking too fast is worth one
      // more try at the lowered pace.
      const bool slowedDown =
          request.pacing != nullptr &&
          request.pacing->Answered(*parsed, exchange.status,
                                   std::min(asked, settings.retry.maxRetryAfter));
      if (asked > settings.retry.maxRetryAfter && IsTransient(exchange.error, exchange.status)) {
        // A pause longer than a run waits: the host wants no more of this run, and a later
        // run continues what is kept.
        const auto pause = std::chrono::ceil<std::chrono::seconds>(asked);
        exchange.error = FetchError::kHostAskedToWait;
        result.waitedSeconds = static_cast<int>(
            std::min<std::chrono::seconds::rep>(pause.count(), std::numeric_limits<int>::max()));
        if (request.health != nullptr) request.health->AskedToWait(*parsed, pause);
        break;
      }
      const bool hostGivenUp =
          request.health != nullptr && request.health->GivenUp(*parsed).error != FetchError::kNone;
      const bool again = IsTransient(exchange.error, exchange.status) ||
                         (slowedDown && exchange.status == 403 && retry == 0);
      if (exchange.Ok() || !again || retry >= settings.retry.maxRetries || Cancelled(request) ||
          hostGivenUp) {
        break;
      }
      milliseconds wait = settings.retry.firstPause * (1 << std::min(retry, 16));
      if (asked.count() >= 0) wait = std::max(wait, std::min(asked, settings.retry.maxRetryAfter));
      PauseFor(wait, settings.retry, request.cancel);
      if (Cancelled(request)) break;
    }
    if (exchange.error != FetchError::kHttpStatus || !IsRedirect(exchange.status)) break;

    // The redirect's own body was never read into the file.
    if (result.redirects >= kMaxRedirects) {
      result.error = FetchError::kTooManyRedirects;
      break;
    }
    const Text next =
        exchange.location.empty() ? Text() : ResolveReference(current, exchange.location);
    // Only where the URL reader finds the same host as every other reader would: a user
    // name in the target is refused, not looked up as the host or sent.
    if (next.empty() || !ParseUrl(next) || !FitsOneHeaderLine(next)) {
      result.error = FetchError::kBadRedirect;
      break;
    }
    ++result.redirects;
    current = next;
  }
  // Stopped on request: what came stays for the next run. So does a body still cut after the
  // last attempt: the exchange keeps a partial file only while it can be continued.
  if (Cancelled(request) && !result.Ok()) result.error = FetchError::kCancelled;
  // A file that could not be written where the disk is (next to) full failed for that.
  if ((result.error == FetchError::kWriteFailed || result.error == FetchError::kFileOpenFailed) &&
      !request.localPath.empty() && NoRoomLeft(request.localPath)) {
    result.error = FetchError::kDiskFull;
  }
  return result;
}

}  // namespace bf

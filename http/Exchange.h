#pragma once
// One exchange: a GET over a connection, the body into a local file (through its resumable
// ".tmp" partial file) or into a sink the caller gives. The single-download call is a thin
// adapter over it.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/CancelToken.h"
#include "base/Text.h"
#include "http/BodySink.h"
#include "http/FetchError.h"
#include "http/FileRequest.h"
#include "http/HttpConnection.h"
#include "http/HttpRequest.h"
#include "http/RequestSettings.h"
#include "http/Url.h"

namespace bf {

// What the layer above decides for each request of a file, beside the file's request: the
// lines for the address this one goes to, its rules for a body cut short, and the host's turn.
struct ExchangeHop {
  // The address the file comes from, kept beside its partial file (redirects aside); empty:
  // the request's own.
  Text source;
  Text cookie;   // this exchange's Cookie line, when set
  Text referer;  // this exchange's Referer line, when set
  // A body that stopped early leaves its partial file for a retry to continue, instead of
  // deleting what came.
  bool keepCutPartial = false;
  // A 204 fails with its status instead of being stored as an empty file: it brought none.
  bool refuseNoContent = false;
  // Called once the connection is open, right before the request goes out: the host's turn
  // (no clock of the exchange runs yet). False: nothing is sent, and the exchange ends
  // with kCancelled.
  std::function<bool()> awaitTurn;
};

// The User-Agent, the receive wait and the limits come from `settings`; the file's own from
// `request`, and this request's lines from `hop`. The body goes to request.localPath through
// its partial file.
ExchangeResult Exchange(HttpConnection& connection, const Url& url, const RequestSettings& settings,
                        const FileRequest& request, const ExchangeHop& hop = {});
// The same exchange with the body into `sink`.
ExchangeResult Exchange(HttpConnection& connection, const Url& url, const RequestSettings& settings,
                        const FileRequest& request, const ExchangeHop& hop, BodySink& sink);

}  // namespace bf

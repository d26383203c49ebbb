#pragma once
// The request layouts of one download: fresh, conditional and resuming.

#include <cstdint>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

// True when `value` can stand on one header line: no CR, LF or zero byte.
bool FitsOneHeaderLine(const Text& value);

// Lines some servers expect besides the fixed layouts; an empty one is not sent, so without
// them each layout's bytes are its fixed ones.
struct RequestExtras {
  Text userAgent;  // the resume layout's fixed User-Agent is replaced by it
  Text referer;
  bool withoutUserAgent = false;  // no User-Agent line at all, not even the resume layout's
};

// The Referer a request to `target` carries for the page `referer`, as browsers send it by
// default (strict-origin-when-cross-origin): the whole address without its fragment to the
// same origin (scheme, host, port), only the origin ("https://h:8443/") to another, and
// nothing from an https page to a plain http request. A referer that is no http(s) address
// has no origin to compare and is sent as given, as is one that cannot stand on one line
// (the request refuses it).
Text RefererFor(const Text& referer, const Url& target);

Text FreshRequest(const Url& url, const Text& cookie, const RequestExtras& extras = {});
// The fresh layout asking for the file only when it changed since the copy held: the
// validators as the server gave them (either may be empty).
Text ConditionalRequest(const Url& url, const Text& cookie, const Text& ifModifiedSince,
                        const Text& ifNoneMatch, const RequestExtras& extras = {});
// With `ifRange` (the validator the partial file was started with) the server sends the
// whole file instead when it changed since.
Text ResumeRequest(const Url& url, std::int64_t partialSize, const Text& cookie,
                   const RequestExtras& extras = {}, const Text& ifRange = {});

}  // namespace bf

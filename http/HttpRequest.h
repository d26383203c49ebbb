#pragma once
// The request side of one download: taking the URL apart and laying out the request bytes.

#include <cstdint>
#include <optional>

#include "base/Text.h"

struct UrlParts {
  Text hostName;  // what Connect is given
  std::uint16_t port = 80;
  Text hostText;     // the Host line: the host piece, or name ":" port in decimal
  Text requestPath;  // after "GET /", percent-encoded where a byte cannot stand
};

// The URL's host, port and request path. Empty when the URL names no host that can be
// connected to or written in a Host line: fewer than three "/"-pieces, an empty host name,
// nothing after a ":", or a byte in the host piece that cannot stand in a header line.
std::optional<UrlParts> AnalyseUrl(const Text& url);

// Control bytes (CR and LF among them), space, DEL and bytes from 0x80 on become "%XX";
// everything else, "%" included, is left as it is.
Text PercentEncodePath(const Text& path);

// True when `cookie` can stand on one header line: no CR, LF or zero byte.
bool CookieFitsOneLine(const Text& cookie);

Text FreshRequest(const UrlParts& url, const Text& cookie);
Text ResumeRequest(const UrlParts& url, std::int64_t partialSize, const Text& cookie);

#pragma once
// A URL as one download uses it: where to connect, what the Host line says, what to ask for.

#include <cstdint>
#include <optional>

#include "base/Text.h"

namespace bf {

struct Url {
  Text scheme = "http";
  Text host;  // what Connect is given
  std::uint16_t port = 80;
  Text hostLine;  // the Host line: the host piece, or host ":" port in decimal
  Text path;      // after "GET /", percent-encoded where a byte cannot stand
};

// The URL's host, port and request path. Empty when the URL names no host that can be
// connected to or written in a Host line: fewer than three "/"-pieces, an empty host name,
// nothing after a ":", or a byte in the host piece that cannot stand in a header line.
std::optional<Url> ParseUrl(const Text& url);

// Control bytes (CR and LF among them), space, DEL and bytes from 0x80 on become "%XX";
// everything else, "%" included, is left as it is.
Text PercentEncodePath(const Text& path);

}  // namespace bf

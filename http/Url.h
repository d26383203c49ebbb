#pragma once
// A URL as one download uses it: where to connect, what the Host line says, what to ask for.

#include <cstdint>
#include <optional>

#include "base/Text.h"

namespace bf {

struct Url {
  Text scheme = "http";  // "http" or "https", in lower case
  Text host;             // what Connect is given: in ASCII (see AsciiHostName)
  std::uint16_t port = 80;
  Text hostLine;  // the Host line: the host piece, or host ":" port in decimal
  Text path;      // after "GET /", percent-encoded where a byte cannot stand
};

// The URL's host, port and request path. Empty when the URL names no host that can be
// connected to or written in a Host line: fewer than three "/"-pieces, an empty host name,
// nothing after a ":", a byte in the host piece that cannot stand in a header line (one from
// 0x80 on may stand in the host name, which is then held in its ASCII form), or a host name
// without an ASCII form.
// "https://" in any letter case gives scheme "https", port 443 unless written, a Host line
// without the default port and the path after the host piece (without a fragment); "http://"
// is read as plain HTTP, as it always was. Empty too for an address that does not start
// with either, or whose host piece holds a user name ("@"), a "?" or a "#".
std::optional<Url> ParseUrl(const Text& url);

// The plain-HTTP reading that ParseUrl gives an "http://" address, of any text with a host
// piece after its second "/" ("https://" included, as the single-download call reads every
// address): port 80 unless written (kept modulo 65536), the Host line host ":" port once a
// port is written, and as the path what follows the first "http://" + Host line (its host as
// written) + "/", or the whole URL when that is not found. Empty when the host piece is empty,
// ends at a ":" or holds what ParseUrl refuses in it.
std::optional<Url> ParsePlainUrl(const Text& url);

// The address with its host name as ParseUrl holds it (in ASCII), all else as written; as
// given when ParseUrl finds no host in it.
Text WithAsciiHost(const Text& url);

// True when the address starts with "http://" or "https://" and its host name holds
// characters outside ASCII that have no ASCII form (see AsciiHostName).
bool HasUnconvertibleHostName(const Text& url);

// True when the address starts with "http://" or "https://" in any letter case.
bool HasWebScheme(const Text& url);

// The absolute address that `reference` (a Location value) names when read against `base`,
// as RFC 3986 section 5.2 resolves it, dot segments removed. The scheme comes out in lower
// case, an empty path below a host becomes "/", and the fragment is dropped.
Text ResolveReference(const Text& base, const Text& reference);

// Control bytes (CR and LF among them), space, DEL and bytes from 0x80 on become "%XX";
// everything else, "%" included, is left as it is.
Text PercentEncodePath(const Text& path);

}  // namespace bf

#pragma once
// The single-download call's reading of an address: every address as plain HTTP.

#include <optional>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

// Host, port and request path of any text with a host piece after its second "/",
// "https://" included: port 80 unless written (kept modulo 65536), the Host line always
// host ":" port once a port is written, and as the path what follows the first
// "http://" + Host line + "/", or the whole URL when that is not found. Empty when the host
// piece is empty, ends at a ":" or holds a byte that cannot stand in a header line.
std::optional<Url> ParsePlainUrl(const Text& url);

}  // namespace bf

#pragma once
// The two translations between an HTTP/1.1 exchange and an HTTP/2 stream: the request the
// exchange wrote becomes a stream's header fields, and a stream's response header fields
// become the head the exchange reads. Bytes and fields only; no connection here.

#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace bf {

struct Http2Field {
  Text name;  // lower case, as HTTP/2 sends it
  Text value;
};

// The request line and header of `request` (an HTTP/1.1 request without a body) as HTTP/2
// fields: :method, :scheme, :authority (from Host), :path first, then every other field in
// lower case except those HTTP/2 forbids (Connection and the fields it names, Keep-Alive,
// Proxy-Connection, Transfer-Encoding, Upgrade, Host). Nothing when it is not such a
// request (a body, a line that does not parse, no Host).
std::optional<std::vector<Http2Field>> RequestFields(std::string_view request,
                                                     std::string_view scheme);

// The HTTP/1.1 head for a stream's final response: its status and fields, less those that
// would frame the body over a connection (Connection, Keep-Alive, Transfer-Encoding) and any
// with a byte that cannot stand in a header line, ending with "Connection: close": the
// stream's end is the body's end, and a stream carries no second request.
Text Http11Head(int status, const std::vector<Http2Field>& fields);

}  // namespace bf

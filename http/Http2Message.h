#pragma once
// The two translations between the exchange and an HTTP/2 stream: the request the exchange
// wrote becomes a stream's header fields, and a stream's response fields become the
// ResponseHead the exchange reads, by the same rules as an HTTP/1.1 head's. Bytes and fields
// only; no connection here.

#include <optional>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "http/HttpResponseParser.h"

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

// A stream's final response: its status and fields read as ReadResponseFields reads them
// (status 2.0); false when they are malformed (a transfer coding, a length that is no
// number, two lengths, a Content-Range that cannot be read).
bool ResponseHeadFromFields(int status, const std::vector<Http2Field>& fields, ResponseHead& out);

}  // namespace bf

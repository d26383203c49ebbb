/*
 * Converts a complete HTTP/1.1 request head into HTTP/2 header fields, and HTTP/2 response fields
 * into a ResponseHead. RequestFields checks the request line and takes Host as :authority. It
 * drops fields that belong to one connection, along with any that the Connection field names. It
 * puts the four pseudo-fields first. ResponseHeadFromFields trims the field values and hands the
 * rest to ReadResponseFields.
 */
#include "http/Http2Message.h"

#include <string>

namespace bf {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A value that can stand in a header line as it is.
bool PlainValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Fields that belong to one connection, not to the message.
bool ConnectionField(std::string_view lowerName) {
  return lowerName == "connection" || lowerName == "keep-alive" ||
         lowerName == "proxy-connection" || lowerName == "transfer-encoding" ||
         lowerName == "upgrade";
}

}  // namespace

std::optional<std::vector<Http2Field>> RequestFields(std::string_view request,
                                                     std::string_view scheme) {
  const std::size_t headEnd = request.find("\r\n\r\n");
  // The text must end exactly at the blank line, so a request carrying any body bytes is refused.
  if (headEnd == std::string_view::npos || headEnd + 4 != request.size()) return std::nullopt;
  // The head keeps its last CRLF, so every line, the final one included, ends in CRLF and each
  // find below succeeds.
  std::string_view head = request.substr(0, headEnd + 2);

  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);
  const std::size_t space1 = line.find(' ');
  const std::size_t space2 = line.rfind(' ');
  // With only one space, find and rfind meet at the same place. For "GET /a b HTTP/1.1" the target
  // becomes "/a b", which the space check then refuses.
  if (space1 == std::string_view::npos || space2 == space1) return std::nullopt;
  const std::string_view method = line.substr(0, space1);
  const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
  // Only an HTTP/1.1 line with a target beginning with "/" is taken.
  if (!IsToken(method) || line.substr(space2 + 1) != "HTTP/1.1" || target.empty() ||
      target.front() != '/' || target.find(' ') != std::string_view::npos || !PlainValue(target)) {
    return std::nullopt;
  }

  std::vector<Http2Field> rest;
  std::vector<Text> named;  // fields that Connection names
  std::optional<Text> authority;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view field = head.substr(0, end);
    head.remove_prefix(end + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) return std::nullopt;
    const Text name = AsciiLowerCase(field.substr(0, colon));
    const std::string_view value = Trim(field.substr(colon + 1));
    if (!PlainValue(value)) return std::nullopt;
    if (name == "host") {
      // A second Host field refuses the request. Host is never copied as an ordinary field.
      if (authority) return std::nullopt;
      authority = Text(value);
    } else if (name == "content-length") {
      // Only a zero length is accepted, and it is left out of the fields.
      if (value != "0") return std::nullopt;
    } else if (name == "connection") {
      std::string_view list = value;
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // Names are stored lower-cased and trimmed. "Connection: close, X-Foo" later drops any
        // x-foo field.
        named.push_back(AsciiLowerCase(Trim(list.substr(0, comma))));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      }
    } else if (!ConnectionField(name) && !(name == "te" && AsciiLowerCase(value) != "trailers")) {
      rest.push_back({name, Text(value)});
    }
  }
  if (!authority || authority->empty()) return std::nullopt;

  // The pseudo-fields come first, in this order, and the remaining fields follow in the order they
  // arrived.
  std::vector<Http2Field> fields = {{":method", Text(method)},
                                    {":scheme", Text(scheme)},
                                    {":authority", *authority},
                                    {":path", Text(target)}};
  for (Http2Field& field : rest) {
    bool isNamed = false;
    // Both sides are lower case, so the comparison matches whatever case was sent.
    for (const Text& name : named) isNamed = isNamed || name == field.name;
    if (!isNamed) fields.push_back(std::move(field));
  }
  return fields;
}

bool ResponseHeadFromFields(int status, const std::vector<Http2Field>& fields, ResponseHead& out) {
  std::vector<HeaderField> read;
  read.reserve(fields.size());
  for (const Http2Field& field : fields) read.push_back({field.name, Trim(field.value)});
  ResponseHead head;
  head.status = {2, 0, status};
  if (!ReadResponseFields(read, true, head)) return false;
  // On failure, out is left as it was.
  out = head;
  return true;
}

}  // namespace bf

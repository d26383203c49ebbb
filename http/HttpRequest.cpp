/*
 * Builds the GET request texts and the Referer value a request carries. Each layout is fixed
 * header text in a fixed order, with an optional line added only when its value is non-empty; the
 * conditional layout is the fresh one with its closing empty line taken off and the validators put
 * before a new one. Nothing here checks pasted values for line breaks; FitsOneHeaderLine is the
 * test for that.
 */
#include "http/HttpRequest.h"

#include <optional>
#include <string>

namespace bf {

bool FitsOneHeaderLine(const Text& value) {
  // The three-byte view keeps the zero byte; a plain literal would end the set before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == Text::npos;
}

Text RefererFor(const Text& referer, const Url& target) {
  // One that cannot stand on a line stays whole, for the exchange to refuse.
  const std::optional<Url> from = ParseUrl(referer);
  if (!from || !FitsOneHeaderLine(referer)) return referer;
  // From an https page to plain http nothing is sent, not even the origin.
  if (from->scheme == "https" && target.scheme != "https") return {};
  if (from->scheme == target.scheme && from->port == target.port &&
      AsciiLowerCase(from->host) == AsciiLowerCase(target.host)) {
    // find gives npos when there is no '#', and substr then keeps the whole address.
    return WithAsciiHost(referer.substr(0, referer.find('#')));
  }
  const std::uint16_t defaultPort = from->scheme == "https" ? 443 : 80;
  Text origin = from->scheme;
  origin.append("://").append(from->host);
  if (from->port != defaultPort) origin.append(":").append(std::to_string(from->port));
  origin.append("/");
  return origin;
}

Text FreshRequest(const Url& url, const Text& cookie, const RequestExtras& extras) {
  // The path goes after a "/" that is always written, so url.path is taken without its leading
  // slash.
  Text request = "GET /" + url.path + " HTTP/1.1\r\n";
  request += "Accept: */*\r\n";
  request += "Accept-Language: zh-cn\r\n";
  request += "Host: " + url.hostLine + "\r\n";
  if (!extras.userAgent.empty()) request += "User-Agent: " + extras.userAgent + "\r\n";
  if (!extras.referer.empty()) request += "Referer: " + extras.referer + "\r\n";
  request += "Connection: Keep-Alive\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // The header ends with its empty line and nothing after it: a stray CRLF reads as the
  // start of a pipelined request, and nginx then holds back the tail of a corked response.
  request += "\r\n";
  return request;
}

Text ConditionalRequest(const Url& url, const Text& cookie, const Text& ifModifiedSince,
                        const Text& ifNoneMatch, const RequestExtras& extras) {
  Text request = FreshRequest(url, cookie, extras);
  request.resize(request.size() - 2);  // reopen the header before its empty line
  if (!ifModifiedSince.empty()) request += "If-Modified-Since: " + ifModifiedSince + "\r\n";
  if (!ifNoneMatch.empty()) request += "If-None-Match: " + ifNoneMatch + "\r\n";
  request += "\r\n";
  return request;
}

Text ResumeRequest(const Url& url, std::int64_t partialSize, const Text& cookie,
                   const RequestExtras& extras, const Text& ifRange) {
  // Unlike the fresh layout, Host comes before Accept, caches are told not to answer and the
  // connection closes after the answer.
  Text request = "GET /" + url.path + " HTTP/1.1\r\n";
  request += "Host: " + url.hostLine + "\r\n";
  request += "Accept: */*\r\n";
  if (!extras.withoutUserAgent) {
    request += "User-Agent: " +
               (extras.userAgent.empty() ? Text("Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)")
                                         : extras.userAgent) +
               "\r\n";
  }
  if (!extras.referer.empty()) request += "Referer: " + extras.referer + "\r\n";
  // An open-ended range from the first missing byte: a 1000-byte partial file asks for
  // bytes=1000-, offset 1000 to the end.
  request += "Range: bytes=" + std::to_string(partialSize) + "-\r\n";
  if (!ifRange.empty()) request += "If-Range: " + ifRange + "\r\n";
  request += "Pragma: no-cache\r\n";
  request += "Cache-Control: no-cache\r\n";
  request += "Connection: close\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  return request;
}

}  // namespace bf

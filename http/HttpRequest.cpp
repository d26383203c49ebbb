#include "http/HttpRequest.h"

#include <vector>

namespace {

// Bytes that would end, split or corrupt a request or header line.
bool CannotStandInLine(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

}  // namespace

std::optional<UrlParts> AnalyseUrl(const Text& url) {
  const std::vector<Text> pieces = SplitText(url, '/');
  if (pieces.size() < 3) return std::nullopt;
  const Text& hostPiece = pieces[2];
  for (unsigned char c : hostPiece) {
    if (CannotStandInLine(c)) return std::nullopt;
  }
  UrlParts parts;
  if (hostPiece.find(':') == Text::npos) {
    parts.hostName = hostPiece;
    parts.port = 80;
    parts.hostText = hostPiece;
  } else {
    const std::vector<Text> hostPieces = SplitText(hostPiece, ':');
    if (hostPieces.size() < 2) return std::nullopt;
    parts.hostName = hostPieces[0];
    // Kept modulo 65536, so ":99999" and ":-1" name the port they wrap to.
    parts.port =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(TextToNumber(hostPieces[1])));
    parts.hostText = parts.hostName + ":" + std::to_string(parts.port);
  }
  if (parts.hostName.empty()) return std::nullopt;
  // The path is what follows the first "http://" + host text + "/", found anywhere and
  // compared exactly; without one (capital scheme, odd port text) it is the whole URL.
  Text path = url;
  const Text prefix = "http://" + parts.hostText + "/";
  const std::size_t at = path.find(prefix);
  if (at != Text::npos) path.erase(at, prefix.size());
  parts.requestPath = PercentEncodePath(path);
  return parts;
}

Text PercentEncodePath(const Text& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (CannotStandInLine(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool CookieFitsOneLine(const Text& cookie) {
  return cookie.find_first_of(std::string_view("\r\n\0", 3)) == Text::npos;
}

Text FreshRequest(const UrlParts& url, const Text& cookie) {
  Text request = "GET /" + url.requestPath + " HTTP/1.1\r\n";
  request += "Accept: */*\r\n";
  request += "Accept-Language: zh-cn\r\n";
  request += "Host: " + url.hostText + "\r\n";
  request += "Connection: Keep-Alive\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // The header ends with its empty line and nothing after it: a stray CRLF reads as the
  // start of a pipelined request, and nginx then holds back the tail of a corked response.
  request += "\r\n";
  return request;
}

Text ResumeRequest(const UrlParts& url, std::int64_t partialSize, const Text& cookie) {
  Text request = "GET /" + url.requestPath + " HTTP/1.1\r\n";
  request += "Host: " + url.hostText + "\r\n";
  request += "Accept: */*\r\n";
  request += "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";
  request += "Range: bytes=" + std::to_string(partialSize) + "-\r\n";
  request += "Pragma: no-cache\r\n";
  request += "Cache-Control: no-cache\r\n";
  request += "Connection: close\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  request += "\r\n";
  return request;
}

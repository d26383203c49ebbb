#include "classic/PlainUrl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bf {

std::optional<Url> ParsePlainUrl(const Text& text) {
  const std::vector<Text> pieces = SplitText(text, '/');
  if (pieces.size() < 3) return std::nullopt;
  const Text& hostPiece = pieces[2];
  for (unsigned char c : hostPiece) {
    // A byte that would end, split or corrupt the Host line.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  Url url;
  url.scheme = "http";
  if (hostPiece.find(':') == Text::npos) {
    url.host = hostPiece;
    url.port = 80;
    url.hostLine = hostPiece;
  } else {
    const std::vector<Text> hostPieces = SplitText(hostPiece, ':');
    if (hostPieces.size() < 2) return std::nullopt;
    url.host = hostPieces[0];
    // Kept modulo 65536, so ":99999" and ":-1" name the port they wrap to.
    url.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(TextToNumber(hostPieces[1])));
    url.hostLine = url.host + ":" + std::to_string(url.port);
  }
  if (url.host.empty()) return std::nullopt;
  // The path is what follows the first "http://" + host text + "/", found anywhere and
  // compared exactly; without one (capital scheme, odd port text) it is the whole URL.
  Text path = text;
  const Text prefix = "http://" + url.hostLine + "/";
  const std::size_t at = path.find(prefix);
  if (at != Text::npos) path.erase(at, prefix.size());
  url.path = PercentEncodePath(path);
  return url;
}

}  // namespace bf

/*
 * Turns "HOST:PORT:ADDRESS" entries into map entries and looks up the address for a URL. Both
 * ParseHostAddress and GivenAddress build their key through Key, from the host as ParseUrl holds
 * it plus the port. A lookup therefore finds an entry only when the URL's host and port match that
 * entry's.
 */
#include "http/HostAddresses.h"

#include <charconv>

#include "base/Text.h"
#include "net/SocketPlatform.h"

namespace bf {

namespace {

Text Key(const Text& host, std::uint16_t port) {
  return AsciiLowerCase(host) + ":" + std::to_string(port);
}

}  // namespace

std::optional<std::pair<Text, Text>> ParseHostAddress(const Text& text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == Text::npos ? Text::npos : text.find(':', first + 1);
  if (first == 0 || second == Text::npos) return std::nullopt;
  const Text portText = text.substr(first + 1, second - first - 1);
  const Text address = text.substr(second + 1);
  unsigned port = 0;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole port text must be digits, so "80x" or an empty port is refused.
  if (error != std::errc() || end != portText.data() + portText.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  if (address.empty() || sockplat::ParseAddress(address) == sockplat::kAddrNone) {
    return std::nullopt;
  }
  // The name as an address would hold it: lower case, in ASCII.
  const std::optional<Url> url = ParseUrl("http://" + text.substr(0, first) + "/");
  if (!url) return std::nullopt;
  return std::pair(Key(url->host, static_cast<std::uint16_t>(port)), address);
}

Text GivenAddress(const HostAddresses& addresses, const Url& url) {
  const auto it = addresses.find(Key(url.host, url.port));
  return it == addresses.end() ? Text() : it->second;
}

}  // namespace bf

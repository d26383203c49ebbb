// libFuzzer target for what a server hands the fetch besides the body: a Location resolved
// against the request's address, and a cookie file. Neither may crash, leave dot segments
// in a resolved path, or let a line end reach a cookie; a target's host never holds a user
// name, and nothing of an https page (Referer, its cookies) goes to plain http.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "http/Cookies.h"
#include "http/HttpRequest.h"
#include "http/Url.h"

using namespace bf;

namespace {

bool HasDotSegment(std::string_view path) {
  for (std::string_view dot : {"/./", "/../"}) {
    if (path.find(dot) != std::string_view::npos) return true;
  }
  for (std::string_view end : {"/.", "/.."}) {
    if (path.size() >= end.size() && path.substr(path.size() - end.size()) == end) return true;
  }
  return false;
}

Text Lower(Text text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Base address, Location and cookie file, split at the first two zero bytes.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t first = all.find('\0');
  const std::size_t second = first == std::string_view::npos ? first : all.find('\0', first + 1);
  const Text base(all.substr(0, first));
  const Text location(first == std::string_view::npos ? std::string_view()
                                                      : all.substr(first + 1, second - first - 1));
  const Text cookieFile(second == std::string_view::npos ? std::string_view()
                                                         : all.substr(second + 1));

  const Text resolved = ResolveReference(base, location);
  const std::size_t authority = resolved.find("://");
  if (authority != Text::npos && authority > 0 && resolved.find_first_of(":/?#") == authority) {
    const std::size_t pathStart = resolved.find('/', authority + 3);
    if (pathStart == Text::npos) std::abort();  // a path below a host is never empty
    const std::size_t queryStart = resolved.find('?', pathStart);
    if (HasDotSegment(std::string_view(resolved).substr(pathStart, queryStart - pathStart))) {
      std::abort();
    }
  }
  const std::optional<Url> target = HasWebScheme(resolved) ? ParseUrl(resolved) : std::nullopt;

  for (const Cookie& cookie : ReadCookieFile(cookieFile, 1700000000)) {
    if (cookie.domain.empty() || cookie.name.empty()) std::abort();
    for (const Text* field : {&cookie.domain, &cookie.path, &cookie.name, &cookie.value}) {
      if (field->find('\n') != Text::npos) std::abort();
    }
    if (cookie.expires != 0 && cookie.expires < 1700000000) std::abort();
  }
  if (target) {
    const Text header = CookieHeaderFor(ReadCookieFile(cookieFile, 0), *target);
    if (header.find('\n') != Text::npos) std::abort();
    if (target->host.find('@') != Text::npos) std::abort();
    const std::optional<Url> from = ParseUrl(base);
    const Text referer = RefererFor(base, *target);
    if (from && FitsOneHeaderLine(base)) {
      if (from->scheme == "https" && target->scheme != "https" && !referer.empty()) std::abort();
      if (Lower(from->host) != Lower(target->host) && referer.find('?') != Text::npos) {
        std::abort();
      }
      const std::vector<Cookie> given =
          CookiesForHost("a=1", target->host, from->scheme == "https");
      if (from->scheme == "https" && target->scheme != "https" &&
          !CookieHeaderFor(given, *target).empty()) {
        std::abort();
      }
    }
  }
  return 0;
}

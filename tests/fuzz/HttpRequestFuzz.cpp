// libFuzzer target for the request side: whatever the URL and cookie hold, a request is
// either refused or has exactly the header lines of its layout, none added from outside.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/HttpRequest.h"
#include "http/Url.h"

using namespace bf;

namespace {

std::size_t CountLineEnds(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // URL and cookie are the two halves of the input, split at the first zero byte.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.find('\0');
  const Text url(all.substr(0, split));
  const Text cookie(split == std::string_view::npos ? std::string_view() : all.substr(split + 1));

  const std::optional<Url> parts = ParseUrl(url);
  if (!parts) return 0;
  for (unsigned char c : parts->path) {
    if (c <= 0x20 || c >= 0x7F) std::abort();
  }
  for (unsigned char c : parts->hostLine) {
    if (c <= 0x20 || c >= 0x7F) std::abort();
  }
  if (!FitsOneHeaderLine(cookie)) return 0;
  const bool withCookie = !cookie.empty();
  // Fresh: request line, four header lines, the cookie line, the empty line.
  if (CountLineEnds(FreshRequest(*parts, cookie)) != 6u + withCookie) std::abort();
  // Resume: request line, eight header lines, the cookie line, the empty line.
  if (CountLineEnds(ResumeRequest(*parts, 1234, cookie)) != 9u + withCookie) std::abort();
  return 0;
}

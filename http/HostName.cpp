#include "http/HostName.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>

namespace bf {

namespace {

// A label with nothing in it ("a..b", ".a") names no host; one dot at the end is the root's.
bool HasEmptyLabel(const Text& name) {
  return name.empty() || name.front() == '.' || name.find("..") != Text::npos;
}

}  // namespace

std::optional<Text> AsciiHostName(const Text& host) {
  if (HasEmptyLabel(host)) return std::nullopt;
  // ASCII names stay out of the library: it would lower their case and check "xn--" labels
  // and "_" by rules that names working today need not follow.
  if (std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; })) {
    return host;
  }
  uint8_t* ascii = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), &ascii,
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  Text out(reinterpret_cast<const char*>(ascii));
  idn2_free(ascii);
  // The mapping turns some characters into ASCII ones ("／" into "/", "＠" into "@") that would
  // end the host or name another; as browsers, only letters, digits, "-", "_" and "." pass.
  const bool plain = std::all_of(out.begin(), out.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
  // A full stop of another script ("。") is mapped to "." and may leave a label empty.
  if (!plain || HasEmptyLabel(out)) return std::nullopt;
  return out;
}

}  // namespace bf

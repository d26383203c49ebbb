#include "regex/Utf8.h"

namespace bf {

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Plain ASCII runs are the common case in page lists; skip them eight at a time.
    while (end - p >= 8) {
      bool ascii = true;
      for (int i = 0; i < 8; ++i) ascii = ascii && p[i] < 0x80;
      if (!ascii) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char lead = *p;
    const std::size_t length = Utf8SequenceLength(lead);
    if (length == 0) return false;
    if (length == 1) {
      ++p;
      continue;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if (!IsUtf8Continuation(p[i])) return false;
    }
    // The second byte narrows the range for the leads that can start overlong forms,
    // surrogates or values above U+10FFFF.
    const unsigned char second = p[1];
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second > 0x9F) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second > 0x8F) return false;
    p += length;
  }
  return true;
}

}  // namespace bf

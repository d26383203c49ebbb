/*
 * Validates, encodes, decodes and classifies UTF-8 byte by byte. Utf8SequenceLength and
 * IsUtf8Continuation are the base checks; CodePointAt builds on IsValidUtf8 and DecodeUtf8 to read
 * one well-formed code point. HasControlCharacter and EscapeControls walk text with it and step
 * one byte past anything ill-formed, while TrimSpaceAndFormat stops there. IsControlCodePoint and
 * IsSpaceOrFormat decide what is escaped or trimmed.
 */
#include "base/Utf8.h"

#include <cstdio>
#include <string>
#include <utility>

namespace bf {

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 give 0: they could only start overlong two-byte forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  // 0xF5 and above give 0, as they would start values past U+10FFFF.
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
    // A sequence cut off by the end of the text is invalid.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if (!IsUtf8Continuation(p[i])) return false;
    }
    // The second byte narrows the range for the leads that can start overlong forms,
    // surrogates or values above U+10FFFF.
    const unsigned char second = p[1];
    // E.g. E0 80 80 (an overlong U+0000), ED A0 80 (surrogate U+D800) and F4 90 80 80 (U+110000)
    // each fail on one of these four checks.
    if (lead == 0xE0 && second < 0xA0) return false;
    if (lead == 0xED && second > 0x9F) return false;
    if (lead == 0xF0 && second < 0x90) return false;
    if (lead == 0xF4 && second > 0x8F) return false;
    p += length;
  }
  return true;
}

void AppendUtf8(Text& out, std::uint32_t c) {
  // Out-of-range input is replaced rather than rejected, so the output is well-formed for any
  // value.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // E.g. U+20AC: E0|2, 80|02 and 80|2C give E2 82 AC.
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool DecodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra;
    std::uint32_t c, min;
    // min is the smallest value each length may encode, so C0 80 (zero in two bytes) fails the
    // range check below; leads F5 to F7 pass here and fail there as above U+10FFFF.
    if (b < 0x80) extra = 0, c = b, min = 0;
    else if ((b & 0xE0) == 0xC0) extra = 1, c = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) extra = 2, c = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) extra = 3, c = b & 0x07, min = 0x10000;
    else return false;
    // The last continuation byte, at i + extra, must still lie inside the text.
    if (i + static_cast<std::size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out += static_cast<char32_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

namespace {

// The code point that starts at `at` and its length in bytes; length 0 for a byte that
// starts no well-formed sequence.
std::pair<char32_t, std::size_t> CodePointAt(std::string_view text, std::size_t at) {
  const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[at]));
  if (length == 0 || at + length > text.size() || !IsValidUtf8(text.substr(at, length))) {
    return {0, 0};
  }
  // The slice was just validated, so the decode succeeds and decoded holds exactly one code point.
  std::u32string decoded;
  DecodeUtf8(text.substr(at, length), decoded);
  return {decoded[0], length};
}

bool IsSpaceOrFormat(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
      (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0x3000) {
    return true;
  }
  // The other format characters (Unicode category Cf).
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x180E || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD ||
         c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

bool IsControlCodePoint(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool HasControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = CodePointAt(text, at);
    // Ill-formed bytes are skipped one at a time and never count as controls.
    if (length != 0 && IsControlCodePoint(c)) return true;
    at += length == 0 ? 1 : length;
  }
  return false;
}

Text EscapeControls(std::string_view text) {
  Text out;
  out.reserve(text.size());
  char escape[16];
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = CodePointAt(text, at);
    if (length == 0) {
      // Each stray byte becomes its own escape: a lone 9B gives \x9b.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escape;
      ++at;
      continue;
    }
    if (IsControlCodePoint(c)) {
      std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02x" : "\\u%04x",
                    static_cast<unsigned>(c));
      out += escape;
    } else {
      out += text.substr(at, length);
    }
    at += length;
  }
  return out;
}

Text TrimSpaceAndFormat(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    const auto [c, length] = CodePointAt(text, first);
    if (length == 0 || !IsSpaceOrFormat(c)) break;
    first += length;
  }
  std::size_t end = text.size();
  while (end > first) {
    std::size_t lead = end - 1;
    while (lead > first && IsUtf8Continuation(static_cast<unsigned char>(text[lead]))) --lead;
    const auto [c, length] = CodePointAt(text, lead);
    // Stops when the bytes before end are not one whole well-formed sequence, such as a stray
    // continuation byte, so ill-formed tails stay.
    if (length == 0 || lead + length != end || !IsSpaceOrFormat(c)) break;
    end = lead;
  }
  return Text(text.substr(first, end - first));
}

}  // namespace bf

#pragma once
// Small UTF-8 helpers: the matcher, page lists and the reader use them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Text.h"

namespace bf {

// Length of the sequence that a lead byte starts: 1 for ASCII, 2 to 4 for a valid lead
// byte, 0 for a continuation byte or a byte that never starts a sequence.
std::size_t Utf8SequenceLength(unsigned char lead);

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(Text& out, std::uint32_t codePoint);

// Decodes well-formed UTF-8; false at the first ill-formed sequence.
bool DecodeUtf8(std::string_view text, std::u32string& out);

bool IsAscii(std::string_view text);

}  // namespace bf

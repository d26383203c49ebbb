#pragma once
// Small UTF-8 helpers shared by the engine and the matcher.

#include <cstddef>
#include <string_view>

namespace bf {

// Length of the sequence that a lead byte starts: 1 for ASCII, 2 to 4 for a valid lead
// byte, 0 for a continuation byte or a byte that never starts a sequence.
std::size_t Utf8SequenceLength(unsigned char lead);

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace bf

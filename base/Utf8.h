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

// True for a code point a terminal or a window may act on instead of showing: C0 controls,
// DEL, C1 controls, and the bidirectional marks, embeddings, overrides and isolates that
// reorder what follows them.
bool IsControlCodePoint(char32_t c);

// True when the text holds such a code point.
bool HasControlCharacter(std::string_view text);

// The text as it can be shown safely: each control code point (as above) written as an
// escape, "\x1b" below U+0100 in ASCII, "\u202e" above, and each byte that is no part of
// well-formed UTF-8 as "\x9b". Everything else, backslashes too, is left as it is, so
// escaping twice changes nothing.
Text EscapeControls(std::string_view text);

// The text without the Unicode white space and format characters around it (a byte-order
// mark, no-break and zero-width spaces, direction marks, line breaks...); inside it stays
// as it is.
Text TrimSpaceAndFormat(std::string_view text);

}  // namespace bf

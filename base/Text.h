#pragma once
// Shared text and byte types.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bf {

// UTF-8 text on every platform (base/Path.h turns it into paths). Never holds a meaningful
// zero byte.
using Text = std::string;

// Counted bytes that may hold zeros: network data and file contents.
using Bytes = std::vector<std::uint8_t>;

// Takes the bytes up to the first zero byte, or all of them when there is none.
Text BytesToText(const Bytes& bytes);

// Takes the bytes of the text, without a terminator.
Bytes TextToBytes(std::string_view text);

// Splits at a one-character separator. Every separator ends a piece (so two adjacent
// separators enclose an empty piece); the rest after the last separator is a piece only
// when it is not empty; an empty text gives no pieces.
std::vector<Text> SplitText(std::string_view text, char separator);

// ASCII letters in lower case; every other byte, UTF-8 included, as it is.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
Text AsciiLowerCase(std::string_view text);

// Leading white space, an optional sign, then decimal digits up to the first non-digit.
// No digits gives 0; values outside the 32-bit signed range saturate.
std::int32_t TextToNumber(std::string_view text);

}  // namespace bf

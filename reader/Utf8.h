#pragma once
// Small UTF-8 helpers shared by the title reader and the file writers.

#include <cstdint>
#include <string_view>

#include "base/Text.h"

namespace bf::reader {

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(Text& out, std::uint32_t codePoint);

// Decodes well-formed UTF-8; false at the first ill-formed sequence.
bool DecodeUtf8(std::string_view text, std::u32string& out);

bool IsAscii(std::string_view text);

}  // namespace bf::reader

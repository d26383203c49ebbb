#pragma once
// UTF-8 text to the UTF-16 the Windows API takes, at the edge of the operating system.

#include <string>

#include "base/Text.h"

namespace bf {

// False for empty text, a zero byte inside, or bytes that are not UTF-8.
bool WideFromText(const Text& utf8, std::wstring* wide);

}  // namespace bf

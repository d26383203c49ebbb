#pragma once
// UTF-8 to and from the UTF-16 of the window system's W functions.

#include <string>

#include "base/Text.h"

namespace bf {

// Empty for empty text or text that is not UTF-8.
std::wstring Wide(const Text& utf8);
Text Narrow(const std::wstring& wide);

}  // namespace bf

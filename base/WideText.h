#pragma once
// UTF-8 text to the UTF-16 the Windows API takes, at the edge of the operating system.

#include <string>

#include "base/Language.h"
#include "base/Text.h"

namespace bf {

// False for empty text, a zero byte inside, or bytes that are not UTF-8.
bool WideFromText(const Text& utf8, std::wstring* wide);
// For texts shown by the window system: empty where WideFromText refuses.
std::wstring ToWide(const Text& utf8);
// A text of the table, in the process's language.
inline std::wstring ToWide(const Phrase& phrase) { return ToWide(Text(phrase.Get())); }
// The window system's UTF-16 back to UTF-8.
Text TextFromWide(const std::wstring& wide);

}  // namespace bf

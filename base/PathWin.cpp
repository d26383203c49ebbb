// Windows reports a name too long in several ways (an invalid name, a path not found), so it is
// told apart before asking: no file system here takes a name of more than 255 UTF-16 units.

#include <string>

#include "base/Path.h"
#include "base/WideText.h"

namespace bf {

bool NameTooLong(const Text& path) {
  std::wstring wide;
  if (!WideFromText(path, &wide)) return false;
  std::size_t run = 0;
  for (const wchar_t c : wide) {
    run = (c == L'\\' || c == L'/') ? 0 : run + 1;
    if (run > 255) return true;
  }
  return false;
}

}  // namespace bf

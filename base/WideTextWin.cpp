#include <windows.h>

#include "base/WideText.h"

namespace bf {

bool WideFromText(const Text& utf8, std::wstring* wide) {
  if (utf8.empty() || utf8.find('\0') != Text::npos) return false;
  const int size = static_cast<int>(utf8.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<std::size_t>(length), L'\0');
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide->data(),
                               length) == length;
}

}  // namespace bf

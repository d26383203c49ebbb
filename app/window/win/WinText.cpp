/*
 * Converts text between UTF-8 and the UTF-16 of the Windows W functions, giving empty text
 * whenever conversion fails.
 */
#include "app/window/win/WinText.h"

#include <windows.h>

#include "base/WideText.h"

namespace bf {

std::wstring Wide(const Text& utf8) {
  std::wstring wide;
  // Cleared so bad UTF-8 yields empty, whatever was left behind.
  if (!WideFromText(utf8, &wide)) wide.clear();
  return wide;
}

Text Narrow(const std::wstring& wide) {
  if (wide.empty()) return Text();
  const int size = static_cast<int>(wide.size());
  // Measures the UTF-8 byte count first; the second call fills exactly that many bytes.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return Text();
  Text out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace bf

/*
 * Converts between UTF-8 Text and UTF-16 wstring with MultiByteToWideChar and WideCharToMultiByte,
 * each called twice: once with no buffer to measure the result, once to fill it.
 */
#include <windows.h>

#include "base/WideText.h"

namespace bf {

bool WideFromText(const Text& utf8, std::wstring* wide) {
  // Refusing a zero byte keeps the result free of embedded terminators.
  if (utf8.empty() || utf8.find('\0') != Text::npos) return false;
  const int size = static_cast<int>(utf8.size());
  // MB_ERR_INVALID_CHARS makes ill-formed UTF-8 fail with 0 instead of being replaced.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<std::size_t>(length), L'\0');
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide->data(),
                               length) == length;
}

std::wstring ToWide(const Text& utf8) {
  std::wstring wide;
  if (!WideFromText(utf8, &wide)) wide.clear();
  return wide;
}

Text TextFromWide(const std::wstring& wide) {
  if (wide.empty()) return Text();
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  // A failed measure gives empty text.
  if (length <= 0) return Text();
  Text out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace bf

// Conversion through Windows' own code pages: GB18030 (54936) and Big5 (950), by way of UTF-16.
#include <windows.h>

#include <string>

#include "base/Charset.h"
#include "base/WideText.h"

namespace bf {

namespace {

// The longest sequence either code page has: GB18030's four-byte form.
constexpr int kMaxSequence = 4;

// UTF-16 for the whole input, or false when some byte does not decode.
bool Decode(UINT codePage, const char* bytes, int size, std::wstring* out) {
  const int length = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
  if (length <= 0) return false;
  out->assign(static_cast<std::size_t>(length), L'\0');
  return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, size, out->data(), length) ==
         length;
}

// Without MB_ERR_INVALID_CHARS Windows puts its own default character (often "?") for a bad
// byte; one sequence at a time gives U+FFFD for it, as the POSIX conversion does.
std::wstring DecodeWithReplacement(UINT codePage, std::string_view bytes) {
  std::wstring whole;
  if (Decode(codePage, bytes.data(), static_cast<int>(bytes.size()), &whole)) return whole;
  std::wstring out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::wstring one;
    int used = 0;
    for (int n = 1; n <= kMaxSequence && at + n <= bytes.size(); ++n) {
      if (Decode(codePage, bytes.data() + at, n, &one)) {
        used = n;
        break;
      }
    }
    if (used == 0) {
      out += L'\xFFFD';
      ++at;
    } else {
      out += one;
      at += static_cast<std::size_t>(used);
    }
  }
  return out;
}

}  // namespace

Text ConvertToUtf8(std::string_view bytes, Charset from) {
  if (from == Charset::Utf8 || bytes.empty()) return Text(bytes);
  // GB18030 is a superset of GBK and GB2312; a system without it (Wine, for one) still has
  // GBK itself.
  CPINFO info;
  UINT codePage = from == Charset::Gbk ? 54936 : 950;
  if (!::GetCPInfo(codePage, &info) && from == Charset::Gbk) codePage = 936;
  if (!::GetCPInfo(codePage, &info)) return Text(bytes);
  return TextFromWide(DecodeWithReplacement(codePage, bytes));
}

}  // namespace bf

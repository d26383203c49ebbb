// Conversion through the C library's iconv.
#include <iconv.h>

#include <cerrno>

#include "base/Charset.h"

namespace bf {

namespace {

const char* IconvName(Charset from) {
  // GB18030 is a superset of GBK and GB2312; BIG5-HKSCS of Big5.
  return from == Charset::Gbk ? "GB18030" : "BIG5-HKSCS";
}

}  // namespace

Text ConvertToUtf8(std::string_view bytes, Charset from) {
  if (from == Charset::Utf8) return Text(bytes);
  iconv_t cd = iconv_open("UTF-8", IconvName(from));
  if (cd == reinterpret_cast<iconv_t>(-1)) return Text(bytes);
  Text out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (done != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A byte that starts no character, or a sequence cut at the end: one replacement each.
    out += "\xEF\xBF\xBD";
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace bf

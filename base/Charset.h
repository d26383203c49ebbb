#pragma once
// Legacy Chinese code pages to UTF-8. The conversion itself lives in one file per platform.

#include <string_view>

#include "base/Text.h"

namespace bf {

enum class Charset { Utf8, Gbk, Big5 };  // Gbk covers GB2312 and GB18030 as well

// Bytes the source cannot decode become U+FFFD; the rest is kept.
Text ConvertToUtf8(std::string_view bytes, Charset from);


}  // namespace bf

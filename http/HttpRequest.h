#pragma once
// The two request layouts of one download.

#include <cstdint>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

// True when `value` can stand on one header line: no CR, LF or zero byte.
bool FitsOneHeaderLine(const Text& value);

Text FreshRequest(const Url& url, const Text& cookie);
Text ResumeRequest(const Url& url, std::int64_t partialSize, const Text& cookie);

}  // namespace bf

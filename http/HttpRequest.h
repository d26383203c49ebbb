#pragma once
// The two request layouts of one download.

#include <cstdint>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

// True when `value` can stand on one header line: no CR, LF or zero byte.
bool FitsOneHeaderLine(const Text& value);

Text FreshRequest(const Url& url, const Text& cookie);
// The fresh layout asking for the file only when it changed since the copy held: the
// validators as the server gave them (either may be empty).
Text ConditionalRequest(const Url& url, const Text& cookie, const Text& ifModifiedSince,
                        const Text& ifNoneMatch);
Text ResumeRequest(const Url& url, std::int64_t partialSize, const Text& cookie);

}  // namespace bf

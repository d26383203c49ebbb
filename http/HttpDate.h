#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), the form Last-Modified, If-Modified-Since
// and Retry-After take, to and from a point in time.

#include <chrono>
#include <optional>

#include "base/Text.h"

namespace bf {

using SysSeconds = std::chrono::sys_seconds;

// The preferred form (IMF-fixdate) only; servers send no other.
std::optional<SysSeconds> ParseHttpDate(const Text& text);
Text FormatHttpDate(SysSeconds time);

}  // namespace bf

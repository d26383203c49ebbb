#pragma once
// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), the form Last-Modified, If-Modified-Since
// and Retry-After take, to and from a point in time; written in the preferred form only.

#include <chrono>
#include <optional>

#include "base/Text.h"

namespace bf {

using SysSeconds = std::chrono::sys_seconds;

// The three forms recipients read (RFC 9110): IMF-fixdate, RFC 850 ("Sunday, 06-Nov-94
// 08:49:37 GMT", its two-digit year taken as the latest such year not more than 50 years
// after `now`) and asctime ("Sun Nov  6 08:49:37 1994").
std::optional<SysSeconds> ParseHttpDate(
    const Text& text, SysSeconds now = std::chrono::floor<std::chrono::seconds>(
                          std::chrono::system_clock::now()));
Text FormatHttpDate(SysSeconds time);

}  // namespace bf

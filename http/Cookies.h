#pragma once
// Cookies a fetch sends: from a Netscape cookie file (what browsers' export tools, wget and
// curl write) or typed as "NAME=VALUE; ..." for the start page's host. Each is sent only to
// the hosts and paths it matches.

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "http/Url.h"

namespace bf {

struct Cookie {
  Text domain;  // without a leading "."
  bool includeSubdomains = false;
  Text path = "/";
  bool secureOnly = false;
  std::int64_t expires = 0;  // seconds since 1970; 0 for a session cookie
  Text name;
  Text value;
};

// The cookies of a Netscape cookie file: seven tab-separated fields a line, "#HttpOnly_"
// before the domain of some; comments, blank and malformed lines skipped, and cookies that
// expired before `now` (seconds since 1970) left out.
std::vector<Cookie> ReadCookieFile(const Text& contents, std::int64_t now);

// "NAME=VALUE; NAME2=VALUE2" as cookies of one host, for every path on it; `secureOnly`
// (cookies given for an https page) keeps them off plain http. Pieces without "=" or
// without a name are skipped.
std::vector<Cookie> CookiesForHost(const Text& header, const Text& host, bool secureOnly = false);

// The Cookie line's value for a request to `url`: every matching cookie as NAME=VALUE,
// joined with "; "; empty when none matches.
Text CookieHeaderFor(const std::vector<Cookie>& cookies, const Url& url);

}  // namespace bf

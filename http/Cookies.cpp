/*
 * Reads cookies from Netscape cookie-file text or from a typed "NAME=VALUE; ..." line, and builds
 * the Cookie header value for one request URL. ReadCookieFile turns each usable line into a
 * Cookie, and CookiesForHost binds each typed pair to one host and the path "/". CookieHeaderFor
 * then keeps the cookies whose domain, path and scheme fit the URL, joined in their given order.
 * Host and domain are compared in ASCII lowercase; paths are compared exactly.
 */
#include "http/Cookies.h"

namespace bf {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Text LowerText(Text text) {
  for (char& c : text) c = Lower(c);
  return text;
}

// Leading blanks are only spaces and tabs, while trailing ones also include '\r'; an all-blank
// text gives an empty result.
Text Trim(const Text& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == Text::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Tabs split fields; two tabs in a row enclose an empty field (an empty value is allowed).
std::vector<Text> Fields(const Text& line) {
  std::vector<Text> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == Text::npos ? Text::npos : tab - start));
    if (tab == Text::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool DomainMatches(const Cookie& cookie, const Text& host) {
  const Text h = LowerText(host);
  const Text d = LowerText(cookie.domain);
  if (h == d) return true;
  // A subdomain needs a dot right before the domain: "a.example.com" matches "example.com", but
  // "badexample.com" does not, because the character before the suffix is 'b'.
  return cookie.includeSubdomains && h.size() > d.size() &&
         h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool PathMatches(const Text& cookiePath, const Text& requestPath) {
  // With cookie path "/docs", "/docs" and "/docs/a" match, but "/docsx" fails because the
  // character after the prefix is not '/'.
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

}  // namespace

std::vector<Cookie> ReadCookieFile(const Text& contents, std::int64_t now) {
  static constexpr std::string_view kHttpOnly = "#HttpOnly_";
  std::vector<Cookie> cookies;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == Text::npos) end = contents.size();
    Text line = contents.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This test comes before the comment skip because these lines also start with '#'; the prefix
    // is dropped and the rest is parsed as an ordinary cookie line.
    if (line.rfind(kHttpOnly, 0) == 0) {
      line.erase(0, kHttpOnly.size());
    } else if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::vector<Text> fields = Fields(line);
    // A six-field line has no value field, so the cookie gets an empty value.
    if (fields.size() != 7 && fields.size() != 6) continue;
    Cookie cookie;
    cookie.domain = fields[0];
    // A leading dot is the older way of saying "and every host below".
    if (!cookie.domain.empty() && cookie.domain.front() == '.') {
      cookie.domain.erase(0, 1);
      cookie.includeSubdomains = true;
    }
    if (LowerText(fields[1]) == "true") cookie.includeSubdomains = true;
    cookie.path = fields[2].empty() ? Text("/") : fields[2];
    cookie.secureOnly = LowerText(fields[3]) == "true";
    cookie.name = fields[5];
    cookie.value = fields.size() == 7 ? fields[6] : Text();
    // At most 18 digits keeps the number within int64, so std::stoll below neither throws nor
    // overflows.
    bool digits = !fields[4].empty() && fields[4].size() <= 18;
    for (char c : fields[4]) digits = digits && c >= '0' && c <= '9';
    if (cookie.domain.empty() || cookie.name.empty() || !digits) continue;
    cookie.expires = std::stoll(fields[4]);
    // An expiry of 0 marks a session cookie, which is kept whatever `now` is.
    if (cookie.expires != 0 && cookie.expires < now) continue;
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::vector<Cookie> CookiesForHost(const Text& header, const Text& host, bool secureOnly) {
  std::vector<Cookie> cookies;
  std::size_t start = 0;
  // Using `<=` lets an empty header be read once as an empty piece, which is skipped; start then
  // moves past the end.
  while (start <= header.size()) {
    std::size_t end = header.find(';', start);
    if (end == Text::npos) end = header.size();
    const Text piece = Trim(header.substr(start, end - start));
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == Text::npos) continue;
    Cookie cookie;
    cookie.domain = host;
    cookie.secureOnly = secureOnly;
    cookie.name = Trim(piece.substr(0, equals));
    cookie.value = Trim(piece.substr(equals + 1));
    if (!cookie.name.empty()) cookies.push_back(std::move(cookie));
  }
  return cookies;
}

Text CookieHeaderFor(const std::vector<Cookie>& cookies, const Url& url) {
  // The path as the request line has it, without the query.
  Text path = "/" + url.path;
  // For url.path "book/1?x=2" this gives "/book/1".
  path = path.substr(0, path.find('?'));
  Text header;
  for (const Cookie& cookie : cookies) {
    if (!DomainMatches(cookie, url.host) || !PathMatches(cookie.path, path)) continue;
    if (cookie.secureOnly && url.scheme != "https") continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace bf

#include "http/Url.h"

#include <optional>
#include <vector>

#include "http/HostName.h"

namespace bf {

namespace {

// Bytes that would end, split or corrupt a request or header line.
bool CannotStandInLine(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const Text& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

constexpr std::string_view kSecurePrefix = "https://";

// RFC 3986 appendix B: scheme, authority, path, query and fragment of a reference.
struct UriParts {
  std::optional<Text> scheme;
  std::optional<Text> authority;
  Text path;
  std::optional<Text> query;
};

UriParts SplitUri(const Text& text) {
  UriParts parts;
  std::size_t at = 0;
  const std::size_t schemeEnd = text.find_first_of(":/?#");
  if (schemeEnd != Text::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
    parts.scheme = text.substr(0, schemeEnd);
    at = schemeEnd + 1;
  }
  if (text.compare(at, 2, "//") == 0) {
    const std::size_t end = text.find_first_of("/?#", at + 2);
    parts.authority = text.substr(at + 2, end == Text::npos ? Text::npos : end - at - 2);
    at = end == Text::npos ? text.size() : end;
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
  parts.path = text.substr(at, pathEnd - at);
  at = pathEnd;
  if (at < text.size() && text[at] == '?') {
    const std::size_t end = std::min(text.find('#', at), text.size());
    parts.query = text.substr(at + 1, end - at - 1);
  }
  return parts;
}

// RFC 3986 section 5.2.4.
Text RemoveDotSegments(Text in) {
  Text out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in.size() == 3 ? Text("/") : in.substr(3);
      const std::size_t last = out.rfind('/');
      out.erase(last == Text::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == Text::npos ? in.size() : next);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
Text MergePaths(const UriParts& base, const Text& reference) {
  if (base.authority && base.path.empty()) return "/" + reference;
  const std::size_t last = base.path.rfind('/');
  return (last == Text::npos ? Text() : base.path.substr(0, last + 1)) + reference;
}

}  // namespace

bool HasWebScheme(const Text& url) {
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, kSecurePrefix);
}

namespace {

// Host, port and Host line from the host piece (the text between the second and third "/").
// The host name may be written in any script: the URL holds its ASCII form, so the name
// lookup, the Host line, TLS and every comparison of hosts see only that. `writtenHostLine`
// is the Host line as the address writes it.
bool ReadHostPiece(const Text& hostPiece, std::uint16_t defaultPort, Url& url,
                   Text& writtenHostLine) {
  const std::size_t colon = hostPiece.find(':');
  for (std::size_t i = 0; i < hostPiece.size(); ++i) {
    const auto c = static_cast<unsigned char>(hostPiece[i]);
    if (c >= 0x80 ? i > colon : CannotStandInLine(c)) return false;
  }
  if (colon == Text::npos) {
    url.host = hostPiece;
    url.port = defaultPort;
    url.hostLine = hostPiece;
  } else {
    const std::vector<Text> hostPieces = SplitText(hostPiece, ':');
    if (hostPieces.size() < 2) return false;
    url.host = hostPieces[0];
    // Kept modulo 65536, so ":99999" and ":-1" name the port they wrap to.
    url.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(TextToNumber(hostPieces[1])));
    url.hostLine = url.host + ":" + std::to_string(url.port);
  }
  if (url.host.empty()) return false;
  writtenHostLine = url.hostLine;
  const std::optional<Text> ascii = AsciiHostName(url.host);
  if (!ascii) return false;
  url.hostLine.replace(0, url.host.size(), *ascii);
  url.host = *ascii;
  return true;
}

std::optional<Url> ParseSecureUrl(const Text& text) {
  const std::vector<Text> pieces = SplitText(text, '/');
  Url url;
  Text writtenHostLine;
  if (pieces.size() < 3 || !ReadHostPiece(pieces[2], 443, url, writtenHostLine)) {
    return std::nullopt;
  }
  url.scheme = "https";
  if (url.port == 443) url.hostLine = url.host;
  // Everything after the host piece's "/"; the fragment never leaves the client.
  const std::size_t slash = text.find('/', kSecurePrefix.size());
  Text path = slash == Text::npos ? Text() : text.substr(slash + 1);
  url.path = PercentEncodePath(path.substr(0, path.find('#')));
  return url;
}

}  // namespace

std::optional<Url> ParseUrl(const Text& text) {
  // Only an address that says its scheme where it starts: its scheme, host and path are
  // then read from the same text every other reader of it sees. User name and password
  // never go out, and a "?" or "#" would end the host for others.
  if (!HasWebScheme(text)) return std::nullopt;
  const std::size_t hostStart = text.find("//") + 2;
  const std::size_t hostEnd = text.find('/', hostStart);
  const std::string_view host = std::string_view(text).substr(
      hostStart, hostEnd == Text::npos ? Text::npos : hostEnd - hostStart);
  if (host.find_first_of("@?#") != std::string_view::npos) return std::nullopt;
  return StartsWithNoCase(text, kSecurePrefix) ? ParseSecureUrl(text) : ParsePlainUrl(text);
}

bool HasUnconvertibleHostName(const Text& text) {
  if (!HasWebScheme(text)) return false;
  const std::size_t start = text.find("//") + 2;
  const std::size_t end = std::min(text.find_first_of(":/?#@", start), text.size());
  // Before an "@" stands a user name, not the host.
  if (end < text.size() && text[end] == '@') return false;
  return !AsciiHostName(text.substr(start, end - start));
}

Text WithAsciiHost(const Text& text) {
  const std::optional<Url> url = ParseUrl(text);
  if (!url) return text;
  const std::size_t start = text.find("//") + 2;
  const std::size_t end = std::min(text.find_first_of(":/", start), text.size());
  if (text.compare(start, end - start, url->host) == 0) return text;
  return text.substr(0, start) + url->host + text.substr(end);
}

std::optional<Url> ParsePlainUrl(const Text& text) {
  const std::vector<Text> pieces = SplitText(text, '/');
  Url url;
  Text writtenHostLine;
  if (pieces.size() < 3 || !ReadHostPiece(pieces[2], 80, url, writtenHostLine)) {
    return std::nullopt;
  }
  url.scheme = "http";
  // The path is what follows the first "http://" + host text + "/", found anywhere and
  // compared exactly; without one (capital scheme, odd port text) it is the whole URL.
  Text path = text;
  const Text prefix = "http://" + writtenHostLine + "/";
  const std::size_t at = path.find(prefix);
  if (at != Text::npos) path.erase(at, prefix.size());
  url.path = PercentEncodePath(path);
  return url;
}

Text ResolveReference(const Text& base, const Text& reference) {
  const UriParts b = SplitUri(base);
  const UriParts r = SplitUri(reference);
  UriParts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        // The base is the address of the last request, which may still hold dot segments.
        t.path = RemoveDotSegments(b.path);
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : MergePaths(b, r.path));
        t.query = r.query;
      }
    }
  }
  Text out;
  if (t.scheme) {
    for (char c : *t.scheme) out += Lower(c);
    out += ':';
  }
  if (t.authority) {
    out += "//" + *t.authority;
    if (t.path.empty()) t.path.push_back('/');
  } else if (t.path.rfind("//", 0) == 0) {
    // Without a host a path must not start with "//", or it would read as one.
    out += "/.";
  } else if (!t.scheme && t.path.find(':') < t.path.find('/')) {
    // Nor may a relative path's first segment read as a scheme.
    out += "./";
  }
  out += t.path;
  if (t.query) out += "?" + *t.query;
  return out;
}

Text PercentEncodePath(const Text& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (CannotStandInLine(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace bf

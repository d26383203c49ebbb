#include <gtest/gtest.h>

#include "http/HostAddresses.h"
#include "http/HttpRequest.h"
#include "http/Url.h"

namespace bf {

TEST(ParseUrl, FindsHostPortHostLineAndPath) {
  struct Case {
    const char* url;
    const char* hostName;
    std::uint16_t port;
    const char* hostText;
    const char* path;
  };
  const Case cases[] = {
      {"http://books.example/shelf/a.jpg", "books.example", 80, "books.example", "shelf/a.jpg"},
      {"http://h:8080/a/b.jpg", "h", 8080, "h:8080", "a/b.jpg"},
      // Above 32767 the Host line carries the same unsigned number the connection uses.
      {"http://h:40000/x", "h", 40000, "h:40000", "x"},
      // Modulo 65536, and a port written otherwise than plain decimal keeps the whole URL.
      {"http://h:65616/x", "h", 80, "h:80", "http://h:65616/x"},
      {"http://h:08080/x", "h", 8080, "h:8080", "http://h:08080/x"},
      // A capital scheme yields no path of its own.
      {"HTTP://h/a.jpg", "h", 80, "h", "HTTP://h/a.jpg"},
      {"http://h/", "h", 80, "h", ""},
      {"http://h", "h", 80, "h", "http://h"},
      // Bytes that cannot stand in a request line are encoded; "%" stays as it is.
      {"http://h/a b%20c\r\nX-Evil: 1\x7F\xE4\xB9\xA6.jpg", "h", 80, "h",
       "a%20b%20c%0D%0AX-Evil:%201%7F%E4%B9%A6.jpg"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> parts = ParseUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->host, c.hostName) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->hostLine, c.hostText) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
}

TEST(ParseUrl, SecureAddressesInAnyLetterCase) {
  struct Case {
    const char* url;
    std::uint16_t port;
    const char* hostText;
    const char* path;
  };
  const Case cases[] = {
      {"https://h/shelf/a.jpg", 443, "h", "shelf/a.jpg"},
      {"HtTpS://h/shelf/a.jpg", 443, "h", "shelf/a.jpg"},
      // The default port is not written in the Host line, any other is.
      {"https://h:443/a", 443, "h", "a"},
      {"https://h:8443/a?x=1#frag", 8443, "h:8443", "a?x=1"},
      {"https://h", 443, "h", ""},
  };
  for (const Case& c : cases) {
    const std::optional<Url> parts = ParseUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, "https") << c.url;
    EXPECT_EQ(parts->host, "h") << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->hostLine, c.hostText) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
  EXPECT_EQ(ParseUrl("http://h/a")->scheme, "http");
}

// The single-download call reads every address as plain HTTP, as it always did.
TEST(ParsePlainUrl, ReadsEveryAddressAsPlainHttp) {
  const Url plain = *ParsePlainUrl("https://h/a");
  EXPECT_EQ(plain.scheme, "http");
  EXPECT_EQ(plain.port, 80);
  EXPECT_EQ(plain.path, "https://h/a");

  struct Case {
    const char* url;
    std::uint16_t port;
    const char* hostText;
    const char* path;
  };
  const Case cases[] = {
      {"http://h:8080/a/b.jpg", 8080, "h:8080", "a/b.jpg"},
      // A written port stays in the Host line, the secure default too.
      {"https://h:443/a", 443, "h:443", "https://h:443/a"},
      {"http://h:65616/x", 80, "h:80", "http://h:65616/x"},
      {"HTTP://h/a.jpg", 80, "h", "HTTP://h/a.jpg"},
      {"ftp://h/x", 80, "h", "ftp://h/x"},
      {"http://h/a b\r\n", 80, "h", "a%20b%0D%0A"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> parts = ParsePlainUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, "http") << c.url;
    EXPECT_EQ(parts->host, "h") << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->hostLine, c.hostText) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
  for (const char* url :
       {"", "http:/", "http:///a", "http://h:/x", "http://:80/x", "http://h x/y"}) {
    EXPECT_FALSE(ParsePlainUrl(url)) << url;
  }
}

// RFC 3986 section 5.4's examples against its base, and what Location values bring.
TEST(ResolveReference, FollowsRfc3986) {
  const char* base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g..", "http://a/b/c/g.."},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"HTTPS://Other:8443/x/../p.jpg", "https://Other:8443/p.jpg"},
      {"https://h", "https://h/"},
      {"ftp://h/x", "ftp://h/x"},
      // Dot segments must not turn a path into a host.
      {"http:/.//evil/x", "http:/.//evil/x"},
  };
  for (const auto& [reference, resolved] : cases) {
    EXPECT_EQ(ResolveReference(base, reference), resolved) << reference;
  }
}

TEST(ParseUrl, RefusesUrlsWithoutAUsableHost) {
  for (const char* url : {"", "http:", "http:/", "no-slashes", "http:///path", "http://h:/x",
                          "http://:80/x", "http://h\r\nX-Evil: 1/x", "http://h x/y",
                          // Not starting with its scheme: read otherwise by the base-URL rule.
                          "\xEF\xBB\xBFhttps://h:8443/a", " http://h/a", "x/https://h/a",
                          "ftp://h/x",
                          // A user name would be looked up as the host, or sent.
                          "http://user:pw@h/x", "https://user@h/x", "http://h?@evil/x",
                          "http://h#@evil/x"}) {
    EXPECT_FALSE(ParseUrl(url)) << url;
  }
}

// A host name in any script is held as browsers convert it (IDNA 2008 with UTS 46 mapping,
// non-transitional), so the lookup, the Host line and TLS see only ASCII; one written in
// ASCII stays exactly as written.
TEST(ParseUrl, HoldsHostNamesInTheirAsciiForm) {
  struct Case {
    const char* url;
    const char* host;
    const char* hostLine;
    const char* path;
  };
  const Case cases[] = {
      {"http://bücher.example/书/1/Default.html", "xn--bcher-kva.example", "xn--bcher-kva.example",
       "%E4%B9%A6/1/Default.html"},
      {"http://BÜCHER.Example:8080/a", "xn--bcher-kva.example", "xn--bcher-kva.example:8080", "a"},
      {"HTTPS://bücher.example:443/a", "xn--bcher-kva.example", "xn--bcher-kva.example", "a"},
      // Non-transitional: "ß" stays a letter of its own; the ideographic full stop is a dot.
      {"http://straße.de/a", "xn--strae-oqa.de", "xn--strae-oqa.de", "a"},
      {"http://书。example/a", "xn--1jq.example", "xn--1jq.example", "a"},
      {"http://Books.EXAMPLE/a", "Books.EXAMPLE", "Books.EXAMPLE", "a"},
      {"http://XN--BCHER-KVA.example/a", "XN--BCHER-KVA.example", "XN--BCHER-KVA.example", "a"},
      {"http://xn--zz_1/a", "xn--zz_1", "xn--zz_1", "a"},
  };
  for (const Case& c : cases) {
    const std::optional<Url> parts = ParseUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->hostLine, c.hostLine) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
  }
  // The single-download reading still finds its path behind the host as written.
  EXPECT_EQ(ParsePlainUrl("http://bücher.example:81/a/书")->path, "a/%E4%B9%A6");

  // A name that cannot be converted is no usable host.
  for (const char* url : {
           "http://a☃.example/x",          // a snowman: not allowed by IDNA
           "http://b\374cher.example/x",   // Latin-1, not UTF-8
           "http://\327\2201a.example/x",  // Hebrew and Latin in one label
           "http://xn--zz.bü/x",           // an "xn--" label that is no Punycode
           "http://evil＠x.bü.example/x",  // a full-width "@" mapped to "@"
           "http://h:8０/x",               // a full-width digit in the port
           "http://bücher..test/x",        // an empty label
           "http://.bücher.test/x",
           "http://bücher。。test/x",  // the same, written with ideographic full stops
           "http://books..test/x",
       }) {
    EXPECT_FALSE(ParseUrl(url)) << url;
  }
  std::string longLabel = "http://";
  for (int i = 0; i < 64; ++i) longLabel += "ü";
  EXPECT_FALSE(ParseUrl(longLabel + ".example/x"));
}

// As browsers send it: the whole address to its own origin, the origin alone to another
// (never a query string to another host), nothing from https to plain http.
// --resolve HOST:PORT:ADDRESS: the host as addresses hold it, a port that can be one, an IPv4
// address; anything else is refused.
TEST(ParseHostAddress, TakesHostPortAndAnIpv4Address) {
  const struct {
    const char* given;
    const char* key;  // nullptr: refused
    const char* address;
  } cases[] = {
      {"iiif.archive.org:443:127.0.0.1", "iiif.archive.org:443", "127.0.0.1"},
      {"Books.Test:8080:127.0.0.1", "books.test:8080", "127.0.0.1"},
      {"b\xC3\xBC"
       "cher.test:80:127.0.0.1",
       "xn--bcher-kva.test:80", "127.0.0.1"},
      {"books.test:0:127.0.0.1", nullptr, nullptr},
      {"books.test:65536:127.0.0.1", nullptr, nullptr},
      {"books.test:80x:127.0.0.1", nullptr, nullptr},
      {"books.test:80:", nullptr, nullptr},
      {"books.test:80:::1", nullptr, nullptr},
      {"books.test:80:books.test", nullptr, nullptr},
      {":80:127.0.0.1", nullptr, nullptr},
      {"books..test:80:127.0.0.1", nullptr, nullptr},
      {"books.test:80", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::pair<Text, Text>> entry = ParseHostAddress(c.given);
    if (c.key == nullptr) {
      EXPECT_FALSE(entry) << c.given;
      continue;
    }
    ASSERT_TRUE(entry) << c.given;
    EXPECT_EQ(entry->first, c.key);
    EXPECT_EQ(entry->second, c.address);
    const HostAddresses addresses{*entry};
    EXPECT_EQ(GivenAddress(addresses, *ParseUrl(std::string("https://") + entry->first + "/x")),
              c.address);
  }
}

TEST(RefererFor, StrictOriginWhenCrossOrigin) {
  struct Case {
    const char* referer;
    const char* target;
    const char* sent;
  };
  const Case cases[] = {
      {"https://h/shelf/1/Default.html?t=9#p2", "https://h/shelf/1/js/a.js",
       "https://h/shelf/1/Default.html?t=9"},
      {"https://H:443/a?t=9", "https://h/b", "https://H:443/a?t=9"},
      {"http://h/a?t=9", "http://h:80/b", "http://h/a?t=9"},
      {"https://h/a?t=9", "https://cdn/b", "https://h/"},
      {"https://h:8443/a?t=9", "https://h/b", "https://h:8443/"},
      {"http://h:81/a?t=9", "http://h/b", "http://h:81/"},
      {"http://h/a?t=9", "https://h/b", "http://h/"},
      {"https://h/a?t=9", "http://h/b", ""},
      {"https://h/a?t=9", "http://cdn/b", ""},
      {"", "http://h/b", ""},
      {"not an address", "http://h/b", "not an address"},
      // An international host name goes out in the ASCII form the request's host has.
      {"http://bücher.example:81/书/D.html", "http://xn--bcher-kva.example:81/a",
       "http://xn--bcher-kva.example:81/书/D.html"},
      {"https://BÜCHER.example/a", "https://cdn/b", "https://xn--bcher-kva.example/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefererFor(c.referer, *ParseUrl(c.target)), c.sent) << c.referer << " " << c.target;
  }
}

// The extras stand beside the fixed lines; unset, the layouts stay as they are.
TEST(HttpRequest, ExtrasAddRefererAndReplaceTheUserAgent) {
  const Url url = *ParseUrl("https://h/a.jpg");
  const RequestExtras extras{"Agent/1", "https://h/Default.html"};
  EXPECT_EQ(FreshRequest(url, "sid=1", extras),
            "GET /a.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: h\r\n"
            "User-Agent: Agent/1\r\n"
            "Referer: https://h/Default.html\r\n"
            "Connection: Keep-Alive\r\n"
            "Cookie: sid=1\r\n"
            "\r\n");
  EXPECT_EQ(ResumeRequest(url, 7, "", extras),
            "GET /a.jpg HTTP/1.1\r\n"
            "Host: h\r\n"
            "Accept: */*\r\n"
            "User-Agent: Agent/1\r\n"
            "Referer: https://h/Default.html\r\n"
            "Range: bytes=7-\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(FreshRequest(url, "", {}), FreshRequest(url, ""));
}

// Both layouts end with the header's empty line and nothing after it.
TEST(HttpRequest, LaysOutTheFreshRequest) {
  const Url url = *ParseUrl("http://h:8080/a/b.jpg");
  EXPECT_EQ(FreshRequest(url, ""),
            "GET /a/b.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: h:8080\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
  EXPECT_EQ(FreshRequest(url, "sid=1"),
            "GET /a/b.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: h:8080\r\n"
            "Connection: Keep-Alive\r\n"
            "Cookie: sid=1\r\n"
            "\r\n");
}

TEST(HttpRequest, LaysOutTheResumeRequest) {
  const Url url = *ParseUrl("http://h/a.jpg");
  const char* head =
      "GET /a.jpg HTTP/1.1\r\n"
      "Host: h\r\n"
      "Accept: */*\r\n"
      "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";
  EXPECT_EQ(ResumeRequest(url, 1234, ""), std::string(head) +
                                              "Range: bytes=1234-\r\n"
                                              "Pragma: no-cache\r\n"
                                              "Cache-Control: no-cache\r\n"
                                              "Connection: close\r\n\r\n");
  // The cookie stands on a line of its own after "Connection: close".
  EXPECT_EQ(ResumeRequest(url, 0, "sid=1"), std::string(head) +
                                                "Range: bytes=0-\r\n"
                                                "Pragma: no-cache\r\n"
                                                "Cache-Control: no-cache\r\n"
                                                "Connection: close\r\n"
                                                "Cookie: sid=1\r\n\r\n");
}

TEST(HttpRequest, CookieMustFitOneLine) {
  EXPECT_TRUE(FitsOneHeaderLine(""));
  EXPECT_TRUE(FitsOneHeaderLine("a=1; b=2"));
  EXPECT_FALSE(FitsOneHeaderLine("a=1\r\nX-Evil: 1"));
  EXPECT_FALSE(FitsOneHeaderLine("a=1\n"));
  EXPECT_FALSE(FitsOneHeaderLine(std::string("a\0b", 3)));
}

}  // namespace bf

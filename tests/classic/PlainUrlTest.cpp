#include <gtest/gtest.h>

#include "classic/PlainUrl.h"

namespace bf {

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
  for (const char* url : {"", "http:/", "http:///a", "http://h:/x", "http://:80/x", "http://h x/y"}) {
    EXPECT_FALSE(ParsePlainUrl(url)) << url;
  }
}

}  // namespace bf

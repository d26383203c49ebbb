// The request an exchange writes, as HTTP/2 fields, and a stream's response as the head the
// exchange reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/Http2Message.h"
#include "http/HttpRequest.h"
#include "http/HttpResponseParser.h"
#include "http/Url.h"

namespace bf {

namespace {

// Writes each field as name=value on its own line, so a whole field list compares as one string
// and a mismatch prints in full.
std::string Joined(const std::vector<Http2Field>& fields) {
  std::string text;
  for (const Http2Field& field : fields) text += field.name + "=" + field.value + "\n";
  return text;
}

TEST(Http2Message, TheExchangesRequestsBecomeFieldsWithoutTheConnectionsOwn) {
  const Url url = *ParseUrl("https://books.example:8443/shelf/a%20b/1.jpg");
  RequestExtras extras;
  extras.userAgent = "UA/1";
  extras.referer = "https://books.example:8443/shelf/";
  struct Case {
    const char* what;
    Text request;
    const char* fields;
  };
  // The expected lists show the mapping. Four pseudo-fields come first, with :authority taken from
  // Host. The other lines follow in their order, lowercased and trimmed, so "X-Kept:  v " gives
  // "v". Host, Connection, the fields Connection names, Upgrade and a TE other than trailers are
  // dropped.
  const Case cases[] = {
      {"fresh", FreshRequest(url, "sid=1", extras),
       ":method=GET\n:scheme=https\n:authority=books.example:8443\n:path=/shelf/a%20b/1.jpg\n"
       "accept=*/*\naccept-language=zh-cn\nuser-agent=UA/1\n"
       "referer=https://books.example:8443/shelf/\ncookie=sid=1\n"},
      {"resumed", ResumeRequest(url, 100, "", extras, "\"e1\""),
       ":method=GET\n:scheme=https\n:authority=books.example:8443\n:path=/shelf/a%20b/1.jpg\n"
       "accept=*/*\nuser-agent=UA/1\nreferer=https://books.example:8443/shelf/\n"
       "range=bytes=100-\nif-range=\"e1\"\npragma=no-cache\ncache-control=no-cache\n"},
      {"fields a Connection line names go too, TE only when it is not trailers",
       "HEAD /x HTTP/1.1\r\nHost: h\r\nConnection: close, X-Hop\r\nX-Hop: 1\r\nTE: gzip\r\n"
       "Upgrade: h2c\r\nX-Kept:  v \r\n\r\n",
       ":method=HEAD\n:scheme=https\n:authority=h\n:path=/x\nx-kept=v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The request text carries no scheme, so :scheme comes from this argument. The third case has
    // only "Host: h" and still gets :scheme=https.
    const auto fields = RequestFields(c.request, "https");
    ASSERT_TRUE(fields);
    EXPECT_EQ(Joined(*fields), c.fields);
  }
}

TEST(Http2Message, WhatIsNoPlainRequestIsRefused) {
  // Each request fails for one reason. It lacks a single Host, carries a body, uses HTTP/1.0, has
  // a target without a leading slash, has a line with no colon, or has no empty line closing its
  // header.
  for (const char* request : {
           "GET /x HTTP/1.1\r\nAccept: */*\r\n\r\n",                       // no Host
           "GET /x HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\n",                // two
           "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",  // a body
           "GET /x HTTP/1.0\r\nHost: h\r\n\r\n",
           "GET x HTTP/1.1\r\nHost: h\r\n\r\n",
           "GET /x HTTP/1.1\r\nHost: h\r\nbad line\r\n\r\n",
           "GET /x HTTP/1.1\r\nHost: h\r\n",
       }) {
    EXPECT_FALSE(RequestFields(request, "https")) << request;
  }
}

// A stream's head is read by the HTTP/1.1 head's rules; nothing in it speaks for the
// connection, and a transfer coding (which HTTP/2 forbids) makes it malformed.
TEST(Http2Message, AStreamsFieldsReadAsAResponseHead) {
  ResponseHead head;
  // Status 206 with a content-range yields length 5 and a range starting at byte 5. A connection
  // field is not taken as the connection's own, and the etag loses its surrounding spaces.
  ASSERT_TRUE(ResponseHeadFromFields(206,
                                     {{"content-length", "5"},
                                      {"content-range", "bytes 5-9/10"},
                                      {"connection", "close"},
                                      {"etag", " \"e1\" "}},
                                     head));
  EXPECT_EQ(head.status.code, 206);
  EXPECT_FALSE(head.connectionClose);
  EXPECT_TRUE(head.hasLength);
  EXPECT_EQ(head.length, 5);
  EXPECT_EQ(head.range.first, 5);
  EXPECT_EQ(head.etag, "\"e1\"");
  for (const std::vector<Http2Field>& malformed : std::vector<std::vector<Http2Field>>{
           {{"transfer-encoding", "chunked"}},
           {{"content-length", "5"}, {"content-length", "6"}},
           {{"content-length", "five"}},
       }) {
    // The failure message names only each list's first field, which is enough to tell the three
    // cases apart.
    EXPECT_FALSE(ResponseHeadFromFields(200, malformed, head)) << malformed[0].name;
  }
}

}  // namespace

}  // namespace bf

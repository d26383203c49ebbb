/*
 * Checks the HTTP/1.1 response-head functions and the chunked body decoder against fixed inputs.
 * FindHeaderEnd returns the offset just past the blank line that ends a head, or npos, and can
 * resume from a later start. ParseResponseHead builds one ResponseHead from the status line, the
 * field lines and the framing and validator fields, and fails on anything malformed.
 * ChunkedDecoder is fed pieces in turn. It hands back body spans, the count of bytes consumed and
 * a status, and it must give the same body wherever the input is cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpResponseParser.h"

namespace bf {

namespace {

// The span borrows the storage behind text and copies nothing, so it is usable only while that
// string lives.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

TEST(HttpResponseParser, FindsTheEndOfTheHeaderFromAnyStart) {
  // "HTTP/1.1 200 OK" is 15 bytes and CRLF CRLF adds 4, so the end is 19, the offset of "body".
  EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\n\r\nbody"), 19u);
  // A single CRLF after the last field is no blank line, so no end is found yet.
  EXPECT_EQ(FindHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n"), std::string_view::npos);
  // A gatherer re-scans from three bytes before its new piece, where a split marker starts.
  const std::string gathered = "HTTP/1.1 200 OK\r\n\r\nX";
  // The result stays an offset into the whole of gathered, 19 rather than 4, even though the scan
  // starts at 15.
  EXPECT_EQ(FindHeaderEnd(gathered, 15), 19u);
}

// As HTTP/1.1 parsers do, a bare LF ends a line as CRLF does, mixed in one header too; a
// bare CR inside a line is still refused.
TEST(HttpResponseParser, BareLineFeedsEndLines) {
  struct Case {
    std::string text;
    std::size_t end;
  };
  // Each end is the offset of "hello". For example, 16 for "HTTP/1.1 200 OK\n", 18 for
  // "Content-Length: 5\n" and 1 for the bare-LF blank line give 35.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", 35},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\nhello", 37},
      {"HTTP/1.1 200 OK\nContent-Length: 5\n\r\nhello", 36},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindHeaderEnd(c.text), c.end);
    // Gathered in pieces of any size, re-scanning three bytes back, it ends in the same place.
    for (std::size_t piece = 1; piece < c.text.size(); ++piece) {
      std::size_t found = std::string_view::npos;
      for (std::size_t seen = 0; seen < c.text.size() && found == std::string_view::npos;) {
        // The marker is at most four bytes, so up to three of them may sit in earlier pieces. The
        // clamp keeps the unsigned subtraction from wrapping while fewer than three bytes have
        // been seen. With piece 2 and seen 36, from is 33.
        const std::size_t from = seen < 3 ? 0 : seen - 3;
        seen = std::min(c.text.size(), seen + piece);
        // Only the bytes gathered so far are scanned, as a receiver would have them.
        found = FindHeaderEnd(std::string_view(c.text).substr(0, seen), from);
      }
      EXPECT_EQ(found, c.end) << piece;
    }
    ResponseHead head;
    // The head is parsed up to and including its blank line and without the body.
    ASSERT_TRUE(ParseResponseHead(std::string_view(c.text).substr(0, c.end), head));
    EXPECT_EQ(head.status.code, 200);
    EXPECT_EQ(head.length, 5);
  }
  ResponseHead head;
  // A CR not followed by LF inside a field value fails the whole head.
  EXPECT_FALSE(ParseResponseHead("HTTP/1.1 200 OK\nA: b\rc\n\n", head));
  // A CR after the status line that is not followed by LF does not end it.
  EXPECT_FALSE(ParseResponseHead("HTTP/1.1 200 OK\rA: b\n\n", head));
  std::vector<HeaderField> fields;
  // Field lines alone accept the same mixed endings.
  ASSERT_TRUE(ParseHeaderFields("A: 1\nB: 2\r\n", fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].value, "2");
}

TEST(HttpResponseParser, ReadsStatusLines) {
  struct Case {
    const char* line;
    bool ok;
    int major, minor, code;
  };
  // A code must be exactly three digits after "HTTP/" in capitals and one space. The reason phrase
  // may be missing.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true, 1, 1, 200},
      {"HTTP/1.1 206 Partial Content", true, 1, 1, 206},
      {"HTTP/1.1 404", true, 1, 1, 404},
      {"HTTP/1.0 200 OK", true, 1, 0, 200},
      {"HTTP/1.1 416 Requested Range Not Satisfiable", true, 1, 1, 416},
      {"HTTP/1.1 20 OK", false, 0, 0, 0},
      {"HTTP/1.1 2000 OK", false, 0, 0, 0},
      {"http/1.1 200 OK", false, 0, 0, 0},
      {"HTTP/1.1  200 OK", false, 0, 0, 0},
      {"ICY 200 OK", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    StatusLine status;
    ASSERT_EQ(ParseStatusLine(c.line, status), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(status.major, c.major) << c.line;
    EXPECT_EQ(status.minor, c.minor) << c.line;
    EXPECT_EQ(status.code, c.code) << c.line;
  }
}

TEST(HttpResponseParser, ReadsFieldLinesAndComparesNamesWithoutCase) {
  std::vector<HeaderField> fields;
  // The name keeps its case as sent, while NameEquals ignores case. Spaces around the value are
  // trimmed, an empty value is kept, and only the first colon splits, so "a:b" stays whole.
  ASSERT_TRUE(ParseHeaderFields("content-length:  12 \r\nX-Empty:\r\nServer: a:b\r\n", fields));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_TRUE(NameEquals(fields[0].name, "Content-Length"));
  EXPECT_EQ(fields[0].value, "12");
  EXPECT_EQ(fields[1].value, "");
  EXPECT_EQ(fields[2].value, "a:b");
  EXPECT_FALSE(NameEquals("Content-Lengths", "Content-Length"));

  // These are refused: a line with no colon, an empty name, a space inside the name or before the
  // colon, a folded continuation line, and a last line with no line end.
  for (const char* bad : {"no colon\r\n", ": no name\r\n", "Bad Name: x\r\n", "Name : x\r\n",
                          "A: b\r\n folded\r\n", "A: b"}) {
    EXPECT_FALSE(ParseHeaderFields(bad, fields)) << bad;
  }
}

TEST(HttpResponseParser, AcceptsOnlyPlainDecimalLengthsBelowTwoGiB) {
  struct Case {
    const char* value;
    bool ok;
    std::int64_t length;
  };
  // The limit sits at 2^31 − 1. Signs, inner spaces, hex and trailing letters all fail rather than
  // being partly read.
  const Case cases[] = {
      {"0", true, 0},
      {"5000", true, 5000},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+5", false, 0},
      {"-5", false, 0},
      {"5 6", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t length = -1;
    ASSERT_EQ(ParseContentLength(c.value, length), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(length, c.length) << c.value;
    }
  }
}

TEST(HttpResponseParser, ReadsContentRanges) {
  struct Case {
    const char* value;
    bool ok;
    ContentRange range;
  };
  const Case cases[] = {
      {"bytes 1234-6233/6234", true, {false, 1234, 6233, 6234}},
      {"bytes 0-0/1", true, {false, 0, 0, 1}},
      {"bytes 10-19/*", true, {false, 10, 19, -1}},
      {"bytes */5000", true, {true, -1, -1, 5000}},
      {"BYTES */7", true, {true, -1, -1, 7}},
      {"bytes */*", false, {}},
      {"bytes 20-10/100", false, {}},
      {"bytes 10-100/100", false, {}},
      {"bytes 10-/100", false, {}},
      {"items 0-1/2", false, {}},
      {"bytes 1-2", false, {}},
  };
  for (const Case& c : cases) {
    ContentRange range;
    ASSERT_EQ(ParseContentRange(c.value, range), c.ok) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(range.unsatisfied, c.range.unsatisfied) << c.value;
    EXPECT_EQ(range.first, c.range.first) << c.value;
    EXPECT_EQ(range.last, c.range.last) << c.value;
    EXPECT_EQ(range.complete, c.range.complete) << c.value;
  }
}

TEST(HttpResponseParser, ReadsWhatTheHeaderSaysAboutTheBody) {
  ResponseHead head;
  ASSERT_TRUE(
      ParseResponseHead("HTTP/1.1 206 Partial Content\r\ncontent-length: 5000\r\nServer: x\r\n"
                        "Content-Range: bytes 1234-6233/6234\r\n\r\n",
                        head));
  // A lowercase content-length and an unrelated Server field between the known ones do not disturb
  // the result.
  EXPECT_EQ(head.status.code, 206);
  EXPECT_TRUE(head.hasLength);
  EXPECT_EQ(head.length, 5000);
  EXPECT_TRUE(head.hasRange);
  EXPECT_EQ(head.range.first, 1234);

  // Chunked framing wins over a length beside it.
  ASSERT_TRUE(ParseResponseHead(
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: Chunked\r\n\r\n", head));
  // The Transfer-Encoding value is matched without case.
  EXPECT_TRUE(head.chunked);
  EXPECT_FALSE(head.hasLength);

  ASSERT_TRUE(ParseResponseHead("HTTP/1.1 200 OK\r\n\r\n", head));
  EXPECT_FALSE(head.hasLength);
  // head is reused, and the chunked flag set by the previous call does not carry over.
  EXPECT_FALSE(head.chunked);
  EXPECT_EQ(head.etag, "");

  // The validators a later conditional request sends back, as the server wrote them.
  ASSERT_TRUE(
      ParseResponseHead("HTTP/1.1 200 OK\r\netag: W/\"5f-1\"\r\nLast-Modified:  "
                        "Sun, 06 Nov 1994 08:49:37 GMT \r\n\r\n",
                        head));
  // The ETag is kept verbatim, with its W/ prefix and quotes.
  EXPECT_EQ(head.etag, "W/\"5f-1\"");
  // Surrounding spaces go, while the spaces inside the date stay.
  EXPECT_EQ(head.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");

  ASSERT_TRUE(
      ParseResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", head));
  EXPECT_EQ(head.length, 7);

  // These fail: two different lengths, a length with junk, a length over the limit, a coding list
  // beyond plain chunked, a reversed range, a field without a colon, and a head with no status
  // line.
  for (const char* bad : {
           "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
           "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-1/9\r\n\r\n",
           "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
           "garbage\r\n\r\n",
       }) {
    EXPECT_FALSE(ParseResponseHead(bad, head)) << bad;
  }
}

// Feeds `wire` cut at every position into two pieces and checks the body and the end.
TEST(ChunkedDecoder, DecodesWhereverThePiecesAreCut) {
  // Sizes are hex. "5;name=value" drops its extension, and "E " with a trailing space gives 14,
  // covering " in\r\n\r\nchunks.", so CRLFs inside chunk data are body. The trailer field after
  // the 0 chunk is read past.
  const std::string wire =
      "4\r\nWiki\r\n5;name=value\r\npedia\r\nE \r\n in\r\n\r\nchunks.\r\n0\r\nX-Trailer: 1\r\n\r\n";
  // cut runs to wire.size(), so either piece may be empty.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    ChunkedDecoder decoder;
    std::string body;
    ChunkedDecoder::Status status = ChunkedDecoder::Status::kMore;
    for (std::string_view piece :
         {std::string_view(wire).substr(0, cut), std::string_view(wire).substr(cut)}) {
      std::vector<std::span<const std::uint8_t>> spans;
      std::size_t consumed = 0;
      status = decoder.Feed(AsBytes(piece), spans, consumed);
      for (const auto& s : spans) body.append(reinterpret_cast<const char*>(s.data()), s.size());
      // The end comes only with the last byte, so each piece is consumed whole.
      EXPECT_EQ(consumed, piece.size()) << "cut " << cut;
    }
    EXPECT_EQ(status, ChunkedDecoder::Status::kDone) << "cut " << cut;
    EXPECT_EQ(body, "Wikipedia in\r\n\r\nchunks.") << "cut " << cut;
  }
}

TEST(ChunkedDecoder, StopsAtTheEndAndRejectsBrokenFraming) {
  {
    ChunkedDecoder decoder;
    std::vector<std::span<const std::uint8_t>> spans;
    std::size_t consumed = 0;
    const std::string wire = "1\r\na\r\n0\r\n\r\nextra";
    EXPECT_EQ(decoder.Feed(AsBytes(wire), spans, consumed), ChunkedDecoder::Status::kDone);
    // "1\r\na\r\n0\r\n\r\n" is 11 bytes. The decoder stops there and leaves the 5 bytes of "extra"
    // unconsumed.
    EXPECT_EQ(consumed, wire.size() - 5);
  }
  // These fail: a size that is not hex, an empty size line, data longer than its size, a bare LF
  // after a size, a size of 0x80000000, and a trailer line with no colon ended by a bare LF.
  for (const char* bad : {"x\r\n", "\r\n", "3\r\nabcd\r\n", "3\nabc\r\n", "80000000\r\n",
                          "3\r\nabc\r\n0\r\nTrailer\n"}) {
    ChunkedDecoder decoder;
    std::vector<std::span<const std::uint8_t>> spans;
    std::size_t consumed = 0;
    EXPECT_EQ(decoder.Feed(AsBytes(bad), spans, consumed), ChunkedDecoder::Status::kError) << bad;
  }
}

}  // namespace bf

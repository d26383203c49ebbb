// The exchange over an in-memory connection, where a test can look at the partial file and
// the out-arguments between receives.

#include "tests/classic/DownloadTestSupport.h"

namespace bf {

namespace {

// Default-constructed request settings, shared by the tests that call Exchange directly; each of
// those tests builds its own FileRequest for the target and the validators.
const RequestSettings kSettings;  // a run's defaults

// Runs the exchange with a 15-second receive wait on a fixed URL, with no auto-rename, no
// header-only mode and no cookie, so only the connection, the target and the flush threshold
// change between tests. The out-arguments start at Fetched's -7 and "untouched" markers, so a test
// can tell what the call never wrote.
Fetched RunOver(MemoryConnection& connection, const Text& localPath,
                std::int32_t flushThreshold = 0) {
  Fetched r;
  r.result = RunHttpDownload(connection, 15, "http://h/a.jpg", localPath, r.totalSize,
                             r.receivedSize, false, flushThreshold, false, "", r.body);
  return r;
}

// Gives -1 instead of throwing when the file cannot be read, as happens before the partial file
// has been created; a caller can then record a size at every receive without checking first.
std::int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

// The partial file holds 1234 bytes and the 206 range starts at 1234. The first piece carries the
// header and 700 body bytes, so by the second receive the call reports 1234 + 700 = 1934, and the
// target ends as the whole 6234-byte pattern.
TEST(Exchange, ResumedSizesAfterTheFirstPiece) {
  TempDir dir;
  const std::string target = (dir / "p.jpg").string();
  const std::string file = Pattern(6234);
  WriteFileBytes(target + ".tmp", file.substr(0, 1234));
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 5000\r\n"
      "Content-Range: bytes 1234-6233/6234\r\n\r\n";
  MemoryConnection connection({head + file.substr(1234, 700), file.substr(1934)});
  std::int32_t total = -7;
  std::int32_t received = -7;
  std::vector<std::int32_t> seen;
  // Captures the received-size out-argument just before each receive, which shows what the call
  // had already written between receives.
  connection.m_beforeReceive = [&] { seen.push_back(received); };
  Bytes body;
  const int result = RunHttpDownload(connection, 15, "http://h/p.jpg", target, total, received,
                                     false, 0, false, "", body);
  EXPECT_EQ(result, kHttpOk);
  EXPECT_EQ(total, 6234);
  // Before the first receive nothing is written; before the second, 1234 + 700.
  EXPECT_EQ(seen, (std::vector<std::int32_t>{-7, 1934}));
  EXPECT_EQ(ReadFileText(target), file);
}

// After its one piece the connection is silent. Because that piece already holds the whole
// announced body, the call has to finish without a second receive and close the connection exactly
// once.
TEST(Exchange, WholeBodyInTheFirstPieceNeedsNoSecondReceive) {
  TempDir dir;
  const std::string target = (dir / "a.jpg").string();
  MemoryConnection connection({Response("200 OK", "complete")}, ReceiveOutcome::kSilent);
  const Fetched r = RunOver(connection, target);
  EXPECT_EQ(r.result, kHttpOk);
  EXPECT_EQ(connection.m_receives, 1);
  EXPECT_EQ(connection.m_closes, 1);
  EXPECT_EQ(ReadFileText(target), "complete");
}

// The first piece is the response's first 40 bytes and stops inside the 10-byte body. The second
// piece brings 13 bytes where fewer were due, so the call stops after that second receive with
// kHttpIncomplete and leaves no partial file.
TEST(Exchange, OverlongPieceEndsAtOnce) {
  TempDir dir;
  const std::string target = (dir / "a.jpg").string();
  MemoryConnection connection({Response("200 OK", "0123456789").substr(0, 40), "0123456789XYZ"},
                              ReceiveOutcome::kSilent);
  const Fetched r = RunOver(connection, target);
  EXPECT_EQ(r.result, kHttpIncomplete);
  EXPECT_EQ(connection.m_receives, 2);
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

// Later pieces are gathered until the buffer holds flushThreshold bytes (0 means 10240).
TEST(Exchange, FlushThreshold) {
  struct Case {
    std::int32_t threshold;
    std::vector<std::int64_t> partialSizes;  // before each receive after the first
  };
  // The body is 100 + 5 × 3000 bytes, and its first 100 bytes are written as they arrive. With a
  // threshold of 6000, the pieces held before each later receive are 3000, then 6000 (which is
  // flushed, giving 6100), then 3000 again, then 6000 (giving 12100). With 0 or 10240 nothing is
  // flushed until 12000 bytes are held. With 1, every piece is flushed at once.
  const Case cases[] = {
      {0, {100, 100, 100, 100, 12100}},
      {10240, {100, 100, 100, 100, 12100}},
      {1, {100, 3100, 6100, 9100, 12100}},
      {6000, {100, 100, 6100, 6100, 12100}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string target = (dir / "a.jpg").string();
    const std::string body = Pattern(100 + 5 * 3000);
    const std::string response = Response("200 OK", body);
    // The number of header bytes, found by taking the body's length off the full response.
    const std::size_t headLength = response.size() - body.size();
    std::vector<std::string> pieces = {response.substr(0, headLength + 100)};
    for (int i = 0; i < 5; ++i) pieces.push_back(body.substr(100 + i * 3000, 3000));
    ASSERT_EQ(pieces[0].substr(pieces[0].size() - 100), body.substr(0, 100));
    MemoryConnection connection(pieces);
    std::vector<std::int64_t> sizes;
    // The first of the six recorded sizes is taken before anything has arrived, so it is left out
    // of the comparison below.
    connection.m_beforeReceive = [&] { sizes.push_back(SizeOf(target + ".tmp")); };
    const Fetched r = RunOver(connection, target, c.threshold);
    EXPECT_EQ(r.result, kHttpOk) << c.threshold;
    ASSERT_EQ(sizes.size(), 6u);
    EXPECT_EQ(std::vector<std::int64_t>(sizes.begin() + 1, sizes.end()), c.partialSizes)
        << c.threshold;
    EXPECT_EQ(ReadFileText(target), body) << c.threshold;
  }
}

// An empty local path selects memory mode. The first piece ends after "abc", the response minus
// its last 7 bytes; "defg" and "hij" are then appended, and the "untouched" marker shows the body
// is replaced rather than added to.
TEST(Exchange, MemoryModeAppendsLaterPiecesToTheReplacedBody) {
  const std::string response = Response("200 OK", "abcdefghij");
  MemoryConnection connection({response.substr(0, response.size() - 7), "defg", "hij"});
  const Fetched r = RunOver(connection, "", 1);
  EXPECT_EQ(r.result, kHttpOk);
  EXPECT_EQ(AsString(r.body), "abcdefghij");
  EXPECT_EQ(r.totalSize, 10);
  EXPECT_EQ(r.receivedSize, 10);
}

}  // namespace bf

namespace bf {

// A 304 to a conditional request leaves the held copy as it was and creates no partial file. It
// also keeps the connection open, even though the answer announces a length of 13.
TEST(Exchange, A304ToAConditionalRequestKeepsTheFileAndTheConnection) {
  TempDir dir;
  const std::string target = (dir / "a.jpg").string();
  WriteFileBytes(target, "the copy held");
  MemoryConnection connection(
      {"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 13\r\n\r\n"});
  FileRequest options;
  options.localPath = target;
  options.keepConnection = true;
  options.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
  options.ifNoneMatch = "\"v1\"";
  const ExchangeResult result =
      Exchange(connection, *ParseUrl("http://h/a.jpg"), kSettings, options);
  EXPECT_TRUE(result.Ok()) << FetchErrorName(result.error);
  EXPECT_TRUE(result.notModified);
  EXPECT_TRUE(result.connectionKept);  // a 304 has no body, whatever its length says
  EXPECT_EQ(connection.m_closes, 0);
  EXPECT_EQ(ReadFileText(target), "the copy held");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  // The validators go out after the Connection line, If-Modified-Since before If-None-Match.
  EXPECT_EQ(connection.m_sent,
            "GET /a.jpg HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nHost: h\r\n"
            "Connection: Keep-Alive\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "If-None-Match: \"v1\"\r\n\r\n");

  // A changed file comes whole with its new validators.
  MemoryConnection changed(
      {"HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nLast-Modified: Mon, 07 Nov 1994 "
       "08:49:37 GMT\r\nContent-Length: 3\r\n\r\nnew"});
  // The same options over a fresh connection: a 200 replaces the file and reports the new ETag and
  // Last-Modified.
  const ExchangeResult fetched = Exchange(changed, *ParseUrl("http://h/a.jpg"), kSettings, options);
  EXPECT_TRUE(fetched.Ok());
  EXPECT_FALSE(fetched.notModified);
  EXPECT_EQ(fetched.etag, "\"v2\"");
  EXPECT_EQ(fetched.lastModified, "Mon, 07 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ReadFileText(target), "new");
}

// An empty script closed at once yields answered false. A header followed by 3 of 10 announced
// bytes and then a close yields answered true with kBodyCutShort, so a caller can tell a dead
// connection from a broken transfer.
TEST(Exchange, AnAnswerNeverStartedIsToldApartFromOneCutShort) {
  TempDir dir;
  FileRequest options;
  options.localPath = (dir / "a.jpg").string();
  MemoryConnection silent({}, ReceiveOutcome::kClosed);
  EXPECT_FALSE(Exchange(silent, *ParseUrl("http://h/a.jpg"), kSettings, options).answered);
  MemoryConnection cut({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
                       ReceiveOutcome::kClosed);
  const ExchangeResult result = Exchange(cut, *ParseUrl("http://h/a.jpg"), kSettings, options);
  EXPECT_TRUE(result.answered);
  EXPECT_EQ(result.error, FetchError::kBodyCutShort);
}

}  // namespace bf

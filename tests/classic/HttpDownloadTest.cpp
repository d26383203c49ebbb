// HttpDownload against a scripted loopback server: exact request bytes, response handling,
// the partial file's life and every way a server can be wrong.

#include <chrono>

#include "tests/classic/DownloadTestSupport.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/WaitFor.h"

namespace bf {

using namespace std::chrono_literals;
using Server = ScriptedServer;

namespace {

// The request of connection `index`, once the client has closed it.
std::string RequestOf(const Server& server, int index = 0) {
  // Waits until the server has counted more than `index` client closes, so the bytes of that
  // connection are complete before they are read. If the wait times out, the test fails but still
  // returns what arrived.
  EXPECT_TRUE(WaitFor([&] { return server.ClientCloses() > index; }));
  return server.Received(index);
}

// The Host line value expected for the loopback server: its address and port.
std::string HostText(const Server& server) { return "127.0.0.1:" + std::to_string(server.Port()); }

}  // namespace

// With no partial file, the request must match byte for byte. A Cookie line goes just before the
// blank line, and only when a cookie is given; the file lands under its own name with nothing
// beside it.
TEST_F(DownloadTest, SendsTheFreshRequestByteForByte) {
  struct Case {
    std::string cookie;
    std::string cookieLine;
  };
  for (const Case& c : {Case{"", ""}, Case{"sid=42; lang=zh", "Cookie: sid=42; lang=zh\r\n"}}) {
    Server server({Server::Send(Response("200 OK", "hello"))});
    const Fetched f = Fetch(server.BaseUrl() + "dir/a.jpg", Path("a.jpg"), {.cookie = c.cookie});
    EXPECT_EQ(f.result, kHttpOk);
    EXPECT_EQ(RequestOf(server),
              "GET /dir/a.jpg HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nHost: " +
                  HostText(server) + "\r\nConnection: Keep-Alive\r\n" + c.cookieLine + "\r\n");
    EXPECT_EQ(ReadFileText(Path("a.jpg")), "hello");
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"a.jpg"});
  }
}

TEST_F(DownloadTest, RequestLineFollowsTheUrl) {
  Server server({Server::Send(Response("200 OK", "x"))});
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    std::string requestLine;
  };
  const Case cases[] = {
      {server.BaseUrl() + "a/b.jpg", "GET /a/b.jpg HTTP/1.1\r\n"},
      // A capital scheme keeps the whole URL after "GET /", but still reaches the host.
      {"HTTP://127.0.0.1:" + port + "/a.jpg",
       "GET /HTTP://127.0.0.1:" + port + "/a.jpg HTTP/1.1\r\n"},
      // Nothing from the URL can add a header line; "%" is left as it is.
      {server.BaseUrl() + "a b%41\r\nX-Evil: 1\xE4\xB9\xA6.jpg",
       "GET /a%20b%41%0D%0AX-Evil:%201%E4%B9%A6.jpg HTTP/1.1\r\n"},
  };
  // One server answers each fetch on a connection of its own, so `index` follows the connections
  // in order.
  int index = 0;
  for (const Case& c : cases) {
    const Fetched f = Fetch(c.url, "");
    EXPECT_EQ(f.result, kHttpOk) << c.url;
    const std::string request = RequestOf(server, index++);
    EXPECT_EQ(request.substr(0, c.requestLine.size()), c.requestLine) << c.url;
    // Whatever the URL holds, every request still names the loopback host, and none carries a
    // header line of its own named X-Evil.
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
    EXPECT_EQ(request.find("\r\nX-Evil"), std::string::npos);
  }
}

// An international host name is reached, and named in the Host line, in its ASCII form, as
// a browser would (it was refused before); the path goes out percent-encoded as UTF-8.
TEST_F(DownloadTest, AnInternationalHostGoesOutInItsAsciiForm) {
  Server server({Server::Send(Response("200 OK", "x"))});
  const std::string port = std::to_string(server.Port());
  // Calls the exchange directly with its address set. The non-ASCII host is then never looked up,
  // and the test checks only what goes on the wire.
  SocketConnection connection(*g_socket);
  connection.SetAddress("127.0.0.1");  // the test's own name lookup
  Fetched f;
  f.result =
      RunHttpDownload(connection, 15, "http://bücher.example:" + port + "/书.jpg", Path("a.jpg"),
                      f.totalSize, f.receivedSize, false, 0, false, "", f.body);
  EXPECT_EQ(f.result, kHttpOk);
  const std::string request = RequestOf(server);
  // An rfind from position 0 that returns 0 means the request starts with this line.
  EXPECT_EQ(request.rfind("GET /%E4%B9%A6.jpg HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: xn--bcher-kva.example:" + port + "\r\n"), std::string::npos)
      << request;
}

// A partial file selects a different request from a fresh one. Host comes first, then a fixed
// User-Agent, a Range from the partial size, no-cache lines and Connection: close. The remaining
// bytes arrive in two pieces 10 ms apart, and only p.jpg is left afterwards.
TEST_F(DownloadTest, ResumesWithARangeAndVerifiedAppend) {
  const std::string file = Pattern(6234);
  struct Case {
    std::size_t partial;
    std::string cookie;
    std::string tail;  // what follows "Range: ..." in the request
  };
  const std::string plainTail = "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close";
  const Case cases[] = {
      {1234, "", plainTail + "\r\n\r\n"},
      // An empty partial file still selects the resume request.
      {0, "", plainTail + "\r\n\r\n"},
      // The cookie stands on a line of its own after "Connection: close".
      {1234, "sid=1", plainTail + "\r\nCookie: sid=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("p.jpg.tmp"), file.substr(0, c.partial));
    const std::string rest = file.substr(c.partial);
    // For a partial file of 1234 bytes the range reads "bytes 1234-6233/6234", and the announced
    // length is 6234 - 1234 = 5000.
    const std::string range =
        "Content-Range: bytes " + std::to_string(c.partial) + "-6233/6234\r\n";
    Server server(
        {Server::Send(Response("206 Partial Content", "",
                               range + "Content-Length: " + std::to_string(rest.size()) + "\r\n")),
         Server::Pause(10ms), Server::Send(rest.substr(0, 700)), Server::Pause(10ms),
         Server::Send(rest.substr(700))});
    const Fetched f = Fetch(server.BaseUrl() + "p.jpg", Path("p.jpg"), {.cookie = c.cookie});
    EXPECT_EQ(f.result, kHttpOk);
    EXPECT_EQ(f.totalSize, 6234);
    EXPECT_EQ(f.receivedSize, 6234);
    EXPECT_EQ(ReadFileText(Path("p.jpg")), file);
    EXPECT_EQ(RequestOf(server),
              "GET /p.jpg HTTP/1.1\r\nHost: " + HostText(server) +
                  "\r\nAccept: */*\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows "
                  "98)\r\nRange: bytes=" +
                  std::to_string(c.partial) + "-\r\n" + c.tail);
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"p.jpg"});
    // Removes the finished target so the next case starts from its own partial file alone.
    std::filesystem::remove(Path("p.jpg"));
  }
}

// Whatever a server answers to a range request, the target ends up as the server's file or
// not at all.
TEST_F(DownloadTest, ResumeAnswersAreVerified) {
  // The partial file is the first 10 bytes, so each request asks for bytes from 10.
  const std::string file = "0123456789ABCDEFGHIJ";
  const std::string partial = file.substr(0, 10);
  struct Case {
    const char* what;
    std::string response;
    int result;
    std::int32_t total, received;
    const char* target;  // nullptr: no target file
    const char* left;    // the partial file afterwards, nullptr: none
  };
  // Sizes of -7 were never written. A header that fails the checks keeps the partial file for a
  // later try, while a body that lands elsewhere or falls short removes it. In the length-less
  // case, 5 of the 10 missing bytes arrive: received is 10 + 5 = 15 against a total of 20. The
  // chunked answer reports a total of -1.
  const Case cases[] = {
      {"206 at the partial size",
       Response("206 Partial", "ABCDEFGHIJ", "Content-Range: bytes 10-19/20\r\n"), kHttpOk, 20, 20,
       "0123456789ABCDEFGHIJ", nullptr},
      {"200: the whole file", Response("200 OK", file), kHttpOk, 20, 20, "0123456789ABCDEFGHIJ",
       nullptr},
      {"206 elsewhere",
       Response("206 Partial", "56789ABCDEFGHIJ", "Content-Range: bytes 5-19/20\r\n"),
       kHttpIncomplete, -7, -7, nullptr, nullptr},
      {"416 at the partial size",
       Response("416 Range Not Satisfiable", "", "Content-Range: bytes */10\r\n"), kHttpOk, 10, 10,
       "0123456789", nullptr},
      {"416 of another size",
       Response("416 Range Not Satisfiable", "", "Content-Range: bytes */20\r\n"), kHttpBadResponse,
       -7, -7, nullptr, nullptr},
      {"416 without a range", Response("416 Range Not Satisfiable", ""), kHttpBadResponse, -7, -7,
       nullptr, nullptr},
      {"206 without a range", Response("206 Partial", "ABCDEFGHIJ"), kHttpBadResponse, -7, -7,
       nullptr, "0123456789"},
      {"206 whose length disagrees with its range",
       Response("206 Partial", "ABCDEFGHIJ", "Content-Range: bytes 10-18/20\r\n"), kHttpBadResponse,
       -7, -7, nullptr, "0123456789"},
      {"404", Response("404 Not Found", "HTTP/1.1 200 OK"), kHttpBadResponse, -7, -7, nullptr,
       "0123456789"},
      // A part is the rest of the file only when its range reaches the file's end.
      {"206 that stops short of the end",
       Response("206 Partial", "ABCDE", "Content-Range: bytes 10-14/20\r\n"), kHttpBadResponse, -7,
       -7, nullptr, "0123456789"},
      {"206 without a length, closed before its range is full",
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes 10-19/20\r\n\r\nABCDE", kHttpIncomplete, 20,
       15, nullptr, nullptr},
      {"chunked 206 that ends before its range is full",
       "HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes 10-19/20\r\n\r\n"
       "5\r\nABCDE\r\n0\r\n\r\n",
       kHttpIncomplete, -1, 15, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("f.jpg.tmp"), partial);
    // The close after the send lets the length-less answers end.
    Server server({Server::Send(c.response), Server::Close()});
    const Fetched f = Fetch(server.BaseUrl() + "f.jpg", Path("f.jpg"));
    EXPECT_EQ(f.result, c.result) << c.what;
    EXPECT_EQ(f.totalSize, c.total) << c.what;
    EXPECT_EQ(f.receivedSize, c.received) << c.what;
    // Every case, whatever the answer, was sent the same resume request from byte 10.
    EXPECT_NE(RequestOf(server).find("\r\nRange: bytes=10-\r\n"), std::string::npos) << c.what;
    EXPECT_EQ(std::filesystem::exists(Path("f.jpg")), c.target != nullptr) << c.what;
    if (c.target != nullptr) {
      EXPECT_EQ(ReadFileText(Path("f.jpg")), c.target) << c.what;
    }
    EXPECT_EQ(std::filesystem::exists(Path("f.jpg.tmp")), c.left != nullptr) << c.what;
    if (c.left != nullptr) {
      EXPECT_EQ(ReadFileText(Path("f.jpg.tmp")), c.left) << c.what;
    }
    std::filesystem::remove(Path("f.jpg"));
    std::filesystem::remove(Path("f.jpg.tmp"));
  }
}

// The status line alone decides; anything refused leaves every out-argument and file alone.
TEST_F(DownloadTest, StatusTestAndRefusedHeaders) {
  struct Case {
    const char* what;
    std::string response;
    int result;
  };
  // Among these, only HTTP/1.1 status lines of 200, 204 and 206 pass. "HTTP/1.1 200" found
  // elsewhere in a 404's headers or body does not count. Content-Length must be a single plain
  // number; 2147483648 is one past the largest value the 32-bit size out-arguments can hold.
  const Case cases[] = {
      {"206 from 0 passes",
       Response("206 Partial Content", "hello", "Content-Range: bytes 0-4/5\r\n"), kHttpOk},
      {"204 passes", Response("204 No Content", ""), kHttpOk},
      {"204 without a length has no body", "HTTP/1.1 204 No Content\r\n\r\n", kHttpOk},
      {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", kHttpBadResponse},
      {"404", Response("404 Not Found", "hello"), kHttpBadResponse},
      {"404 with HTTP/1.1 200 in the header",
       Response("404 Not Found", "hello", "X-Was: HTTP/1.1 200\r\n"), kHttpBadResponse},
      {"404 with HTTP/1.1 200 in the body", Response("404 Not Found", "HTTP/1.1 200 OK\r\n\r\n"),
       kHttpBadResponse},
      {"302", Response("302 Found", "hello", "Location: /x\r\n"), kHttpBadResponse},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", kHttpBadResponse},
      {"length with letters", Response("200 OK", "hello", "Content-Length: 5abc\r\n"),
       kHttpBadResponse},
      {"negative length", Response("200 OK", "hello", "Content-Length: -5\r\n"), kHttpBadResponse},
      {"length of 2 GiB", Response("200 OK", "hello", "Content-Length: 2147483648\r\n"),
       kHttpBadResponse},
      {"two lengths", Response("200 OK", "hello", "Content-Length: 5\r\nContent-Length: 6\r\n"),
       kHttpBadResponse},
      {"gzip coding", Response("200 OK", "hello", "Transfer-Encoding: gzip\r\n"), kHttpBadResponse},
  };
  for (const Case& c : cases) {
    Server server({Server::Send(c.response)});
    const Fetched f = Fetch(server.BaseUrl() + "h.txt", Path("h.txt"));
    EXPECT_EQ(f.result, c.result) << c.what;
    // A passing answer reports equal sizes, and its file is removed so the listing check below
    // holds for every case. A refused one leaves both sizes at their -7 markers.
    if (c.result == kHttpOk) {
      EXPECT_EQ(f.totalSize, f.receivedSize) << c.what;
      std::filesystem::remove(Path("h.txt"));
    } else {
      EXPECT_EQ(f.totalSize, -7) << c.what;
      EXPECT_EQ(f.receivedSize, -7) << c.what;
    }
    EXPECT_TRUE(Listing(m_dir.Path()).empty()) << c.what;
  }
}

// The length is found whatever the case of the name and with or without a space after the colon.
// Spaces and tabs around the value are dropped, and numbers on the lines around it are ignored.
TEST_F(DownloadTest, LengthComesFromItsOwnLineWhateverTheCase) {
  for (const char* headers : {"Content-Length: 5\r\nX-After: 99\r\nServer: test\r\n",
                              "content-length:5\r\n", "X-Before: 1\r\nCONTENT-LENGTH: \t5 \r\n"}) {
    Server server({Server::Send(std::string("HTTP/1.1 200 OK\r\n") + headers + "\r\nhello")});
    const Fetched f = Fetch(server.BaseUrl() + "h.txt", "");
    EXPECT_EQ(f.result, kHttpOk) << headers;
    EXPECT_EQ(f.totalSize, 5) << headers;
    EXPECT_EQ(AsString(f.body), "hello") << headers;
  }
}

// The header arrives in four pieces 20 ms apart, split inside the status line, inside the header
// name and inside the blank line's CRLF, and still counts as one header.
TEST_F(DownloadTest, HeaderMayComeInPiecesUpTo64KiB) {
  const std::string body = Pattern(3000);
  Server pieces({Server::Send("HTTP/1.1 200"), Server::Pause(20ms),
                 Server::Send(" OK\r\nContent-Le"), Server::Pause(20ms),
                 Server::Send("ngth: 3000\r\n\r"), Server::Pause(20ms), Server::Send("\n" + body)});
  Fetched f = Fetch(pieces.BaseUrl() + "a", Path("a"));
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(ReadFileText(Path("a")), body);

  // Each filler line is 10 + 1000 + 2 = 1012 bytes, and lines are added until the header reaches
  // at least 64 KiB. Such a header is refused before anything is written, so only "a" remains.
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string longHeader;
  while (longHeader.size() < 64 * 1024) longHeader += filler;
  Server tooLong({Server::Send(Response("200 OK", "hello", longHeader))});
  f = Fetch(tooLong.BaseUrl() + "b", Path("b"));
  EXPECT_EQ(f.result, kHttpBadResponse);
  EXPECT_EQ(f.totalSize, -7);
  EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"a"});
}

// The 20000-byte body goes out as chunks of 7000, 7000 and 6000 bytes, sized 1b58, 1b58 and 1770
// in hex, then the zero chunk. The wire is split at byte 5000, inside the first chunk.
TEST_F(DownloadTest, DecodesChunkedBodies) {
  const std::string body = Pattern(20000);
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += 7000) {
    const std::string chunk = body.substr(at, 7000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    wire += std::string(size) + "\r\n" + chunk + "\r\n";
  }
  wire += "0\r\n\r\n";
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Held open after the last chunk: the end of the framing ends the transfer.
  Server server({Server::Send(head + wire.substr(0, 5000)), Server::Pause(10ms),
                 Server::Send(wire.substr(5000))});
  Fetched f = Fetch(server.BaseUrl() + "c", Path("c"));
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(f.totalSize, 20000);
  EXPECT_EQ(f.receivedSize, 20000);
  EXPECT_EQ(ReadFileText(Path("c")), body);

  // One framing has a size line that is not hex, the other has chunk data not followed by CRLF,
  // and each ends in a close. Both must end with kHttpIncomplete and leave no "d".
  for (const std::string& broken : {head + "5\r\nhello\r\nzz\r\n", head + "5\r\nhelloXX"}) {
    Server bad({Server::Send(broken), Server::Close()});
    f = Fetch(bad.BaseUrl() + "d", Path("d"));
    EXPECT_EQ(f.result, kHttpIncomplete);
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"c"});
  }
}

// A body without a length, fetched into `file` and into memory, ended by `end`.
static void FetchBodyWithoutLength(const Text& file, const ScriptedServer::Step& end,
                                   int fileResult) {
  // The header has neither a length nor chunking, so only the final step can end the body. The
  // 1-second receive wait bounds the case where the server just stops sending.
  const std::string head = "HTTP/1.1 200 OK\r\nServer: old\r\n\r\n";
  const std::string body = Pattern(12000);
  Server server({Server::Send(head + body.substr(0, 5000)), Server::Pause(10ms),
                 Server::Send(body.substr(5000)), Server::Pause(20ms), end});
  Fetched f = Fetch(server.BaseUrl() + "n", file, {.waitSeconds = 1});
  EXPECT_EQ(f.result, fileResult);
  EXPECT_EQ(std::filesystem::exists(file), fileResult == kHttpOk);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  if (fileResult == kHttpOk) {
    EXPECT_EQ(ReadFileText(file), body);
    EXPECT_EQ(f.totalSize, 12000);
    EXPECT_EQ(f.receivedSize, 12000);
  }
  std::filesystem::remove(file);
  // Memory mode keeps what came and tells through the sizes whether it is whole.
  f = Fetch(server.BaseUrl() + "n", "", {.waitSeconds = 1});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(AsString(f.body), body);
  EXPECT_EQ(f.receivedSize, 12000);
  EXPECT_EQ(f.totalSize, fileResult == kHttpOk ? 12000 : -1);
}

TEST_F(DownloadTest, BodyWithoutLengthEndsOnlyWithACleanClose) {
  {
    SCOPED_TRACE("clean close");
    FetchBodyWithoutLength(Path("n"), Server::Close(), kHttpOk);
  }
  SCOPED_TRACE("silence");
  // A final pause leaves the connection open and silent, so the receive wait runs out instead of a
  // close ending the body.
  FetchBodyWithoutLength(Path("n"), Server::Pause(0ms), kHttpIncomplete);
}

TEST_F(DownloadTest, BodyWithoutLengthCutByAResetIsIncomplete) {
  // A reset only counts as a cut when the platform reports it; otherwise it looks like the clean
  // close above.
  if (!ScriptedServer::ClientsSeeResets()) {
    GTEST_SKIP() << "a reset reaches the client here as a clean close";
  }
  FetchBodyWithoutLength(Path("n"), Server::Reset(), kHttpIncomplete);
}

// Each case starts with "old content" in the target. A failed transfer must leave that file
// unchanged, with no partial file beside it; the "silent" case ends through the 1-second wait.
TEST_F(DownloadTest, CutShortOrOverlongBodiesLeaveNoFile) {
  const std::string body = Pattern(9000);
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    int result;
  };
  const Case cases[] = {
      {"closed early",
       {Server::Send(Response("200 OK", body).substr(0, 4000)), Server::Close()},
       kHttpIncomplete},
      {"silent", {Server::Send(Response("200 OK", body).substr(0, 4000))}, kHttpIncomplete},
      // More than announced ends the call at once; the server stays open and silent, so a
      // further receive would run into the wait.
      {"overlong in the first piece",
       {Server::Send(Response("200 OK", body) + "EXTRA")},
       kHttpIncomplete},
      {"overlong later",
       {Server::Send(Response("200 OK", body).substr(0, 4000)), Server::Pause(10ms),
        Server::Send(Response("200 OK", body).substr(4000) + "EXTRA")},
       kHttpIncomplete},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("t.jpg"), "old content");
    Server server(c.script);
    const Fetched f = Fetch(server.BaseUrl() + "t.jpg", Path("t.jpg"), {.waitSeconds = 1});
    EXPECT_EQ(f.result, c.result) << c.what;
    EXPECT_EQ(ReadFileText(Path("t.jpg")), "old content") << c.what;
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"t.jpg"}) << c.what;
  }
}

// A complete transfer replaces the existing target, and no partial file is left behind.
TEST_F(DownloadTest, ExistingTargetIsReplacedAfterACompleteTransfer) {
  WriteFileBytes(Path("t.jpg"), "old content");
  const std::string body = Pattern(30000);
  Server server({Server::Send(Response("200 OK", body))});
  const Fetched f = Fetch(server.BaseUrl() + "t.jpg", Path("t.jpg"));
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(ReadFileText(Path("t.jpg")), body);
  EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"t.jpg"});
}

// Because 3.jpg exists, the new bytes go to 3(1).jpg.
TEST_F(DownloadTest, AutoRenameNeverReplacesAFile) {
  Server server({Server::Send(Response("200 OK", "new"))});
  WriteFileBytes(Path("3.jpg"), "three");
  Fetched f = Fetch(server.BaseUrl() + "pages/3.jpg", Path("3.jpg"), {.autoRename = true});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(ReadFileText(Path("3.jpg")), "three");
  EXPECT_EQ(ReadFileText(Path("3(1).jpg")), "new");

  // A name that already carries a number goes on from it.
  f = Fetch(server.BaseUrl() + "pages/3(1).jpg", Path("3(1).jpg"), {.autoRename = true});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(ReadFileText(Path("3(2).jpg")), "new");

  // All hundred names taken: nothing changes and nothing is asked for.
  for (int i = 3; i <= 100; ++i) WriteFileBytes(Path("3(" + std::to_string(i) + ").jpg"), "n");
  const std::vector<std::string> before = Listing(m_dir.Path());
  // The connection count before this call shows which connection it uses.
  const int requests = server.Connections();
  f = Fetch(server.BaseUrl() + "pages/3.jpg", Path("3.jpg"), {.autoRename = true});
  EXPECT_EQ(f.result, kHttpIncomplete);
  EXPECT_EQ(Listing(m_dir.Path()), before);
  EXPECT_EQ(ReadFileText(Path("3.jpg")), "three");
  EXPECT_EQ(ReadFileText(Path("3(100).jpg")), "n");
  // The call still connects, but closes without sending: the server sees one more close and an
  // empty request on that connection.
  EXPECT_TRUE(WaitFor([&] { return server.ClientCloses() == requests + 1; }));
  EXPECT_EQ(server.Received(requests), "");
}

// With a 4-byte partial file, the header-only call reports the total from the Content-Range, 10,
// not the Content-Length of 6. It leaves received and body unwritten and keeps the partial file
// unchanged.
TEST_F(DownloadTest, HeaderOnlyReadsTheSizeAndTouchesNothing) {
  WriteFileBytes(Path("h.jpg.tmp"), "0123");
  Server server({Server::Send(
      Response("206 Partial", "", "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n"))});
  Fetched f = Fetch(server.BaseUrl() + "h.jpg", Path("h.jpg"), {.headerOnly = true});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(f.totalSize, 10);
  EXPECT_EQ(f.receivedSize, -7);
  EXPECT_EQ(AsString(f.body), "untouched");
  EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"h.jpg.tmp"});
  EXPECT_EQ(ReadFileText(Path("h.jpg.tmp")), "0123");
  // The connection is closed even though the server keeps it open.
  EXPECT_TRUE(WaitFor([&] { return server.ClientCloses() == 1; }));

  // Without a range, the total comes from Content-Length.
  Server plain({Server::Send(Response("200 OK", "hello"))});
  f = Fetch(plain.BaseUrl() + "x", "", {.headerOnly = true});
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(f.totalSize, 5);
  EXPECT_EQ(f.receivedSize, -7);
  EXPECT_EQ(AsString(f.body), "untouched");
}

// The response splits at byte 1000, so the body arrives in two pieces. No Range line is sent, and
// the stale ".tmp" in the working folder is neither read nor changed.
TEST_F(DownloadTest, MemoryModeReplacesBodyAndNeverUsesAPartialFile) {
  const std::string body = Pattern(20000);
  Server server({Server::Send(Response("200 OK", body).substr(0, 1000)), Server::Pause(10ms),
                 Server::Send(Response("200 OK", body).substr(1000))});
  // A ".tmp" in the working folder is what an empty target path would point at.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The working folder is put back right after the call and before any check, so later tests run
  // from where they began.
  std::filesystem::current_path(m_dir.Path());
  WriteFileBytes(".tmp", "stale");
  const Fetched f = Fetch(server.BaseUrl() + "m", "");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(f.result, kHttpOk);
  EXPECT_EQ(AsString(f.body), body);
  EXPECT_EQ(f.totalSize, 20000);
  EXPECT_EQ(f.receivedSize, 20000);
  EXPECT_EQ(RequestOf(server).find("Range:"), std::string::npos);
  EXPECT_EQ(ReadFileText(m_dir / ".tmp"), "stale");
  EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{".tmp"});
}

// Closing or resetting without sending a byte is kHttpBadResponse in both file and memory mode.
TEST_F(DownloadTest, NoResponseAtAllIsAFailureInBothModes) {
  for (const ScriptedServer::Step& end : {Server::Close(), Server::Reset()}) {
    WriteFileBytes(Path("r.jpg.tmp"), "earlier");
    Server server({end});
    Fetched f = Fetch(server.BaseUrl() + "r.jpg", Path("r.jpg"));
    EXPECT_EQ(f.result, kHttpBadResponse);
    EXPECT_EQ(f.totalSize, -7);
    // The partial file stays for a later resume.
    EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"r.jpg.tmp"});
    EXPECT_EQ(ReadFileText(Path("r.jpg.tmp")), "earlier");
    f = Fetch(server.BaseUrl() + "r.jpg", "");
    EXPECT_EQ(f.result, kHttpBadResponse);
    EXPECT_EQ(f.totalSize, -7);
    EXPECT_EQ(AsString(f.body), "untouched");
  }
  // An empty script accepts and never answers; once the 1-second wait runs out, this too is
  // kHttpBadResponse.
  Server silent(ScriptedServer::Script{});
  const Fetched f = Fetch(silent.BaseUrl() + "r.jpg", "", {.waitSeconds = 1});
  EXPECT_EQ(f.result, kHttpBadResponse);
}

// The CRLF cookie ends as kHttpSendFailed and "http:/nohost" as kHttpConnectFailed, and the server
// counts no connection for either.
TEST_F(DownloadTest, FailsBeforeSendingWhatCannotBeSent) {
  Server server({Server::Send(Response("200 OK", "x"))});
  // A cookie that would start a header line of its own is refused; no connection is made.
  Fetched f = Fetch(server.BaseUrl() + "a", Path("a"), {.cookie = "a=1\r\nX-Evil: 1"});
  EXPECT_EQ(f.result, kHttpSendFailed);
  f = Fetch("http:/nohost", Path("a"));
  EXPECT_EQ(f.result, kHttpConnectFailed);
  EXPECT_EQ(server.Connections(), 0);

  // A port held by a socket that does not listen refuses; a name whose first label is longer
  // than DNS allows has no address (the resolver refuses it without asking a server).
  bf::NetSocket holder;
  Text address;
  std::uint16_t port = 0;
  // Binds an ephemeral loopback port without listening, so a connect to it is refused.
  ASSERT_TRUE(holder.Create() && holder.Bind(0, "127.0.0.1") &&
              holder.GetLocalAddress(address, port));
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(port) + "/a",
                                 "http://" + std::string(64, 'a') + ".invalid/a"}) {
    f = Fetch(url, Path("a"));
    EXPECT_EQ(f.result, kHttpConnectFailed) << url;
  }
  EXPECT_TRUE(Listing(m_dir.Path()).empty());

  // With g_socket cleared the call cannot start and reports kHttpCreateFailed; TearDown clears it
  // anyway.
  bf::g_socket = nullptr;
  EXPECT_EQ(Fetch(server.BaseUrl() + "a", Path("a")).result, kHttpCreateFailed);
}

// The partial name book/a.jpg.tmp is a link to a file outside the folder. The call must fail with
// kHttpIncomplete without writing through the link, and must not create a.jpg.
TEST_F(DownloadTest, PartialNameThatIsALinkIsNotFollowed) {
  const std::filesystem::path outside = m_dir / "outside";
  std::filesystem::create_directory(outside);
  WriteFileBytes(outside / "victim", "keep me");
  std::filesystem::create_directory(m_dir / "book");
  std::error_code ec;
  std::filesystem::create_symlink(outside / "victim", m_dir / "book" / "a.jpg.tmp", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Server server({Server::Send(Response("200 OK", "evil"))});
  const Fetched f = Fetch(server.BaseUrl() + "a.jpg", (m_dir / "book" / "a.jpg").string());
  EXPECT_EQ(f.result, kHttpIncomplete);
  EXPECT_EQ(ReadFileText(outside / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "book" / "a.jpg"));
}

// Eighty calls, twenty each of success, 404, short body and header-only. The ok server should see
// 40 closes, the full and header-only calls together, and the bad server 20.
TEST_F(DownloadTest, EveryCallClosesItsConnection) {
  Server ok({Server::Send(Response("200 OK", "kept open by the server"))});
  Server bad({Server::Send(Response("404 Not Found", "no"))});
  const std::string shortResponse = Response("200 OK", "abcdef");
  Server shortBody(
      {Server::Send(shortResponse.substr(0, shortResponse.size() - 3)), Server::Close()});
  // Counted before any connection, so the servers' own connection ends count too: once they
  // have seen every client close, only a descriptor this side kept can remain.
  const int before = OpenDescriptorCount();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Fetch(ok.BaseUrl() + "a", Path("a")).result, kHttpOk);
    EXPECT_EQ(Fetch(bad.BaseUrl() + "a", Path("b")).result, kHttpBadResponse);
    EXPECT_EQ(Fetch(shortBody.BaseUrl() + "a", Path("c")).result, kHttpIncomplete);
    EXPECT_EQ(Fetch(ok.BaseUrl() + "a", "", {.headerOnly = true}).result, kHttpOk);
  }
  EXPECT_TRUE(WaitFor([&] { return ok.ClientCloses() == 40 && bad.ClientCloses() == 20; }));
  // Allows up to 5 seconds for the count to fall back to where it started.
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptorCount() == before; }, std::chrono::seconds(5)));
}

}  // namespace bf

namespace bf {

// 100 Continue and 103 Early Hints come before the final answer and are passed over, however
// many and however cut; 101 is no such answer, and their bytes count against the header limit.
TEST_F(DownloadTest, InterimAnswersBeforeTheFinalOneArePassedOver) {
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </p.css>; rel=preload\r\n\r\n";
  std::string manyHints;
  while (manyHints.size() < 64 * 1024) manyHints += hints;
  struct Case {
    const char* what;
    ScriptedServer::Script script;
    int result;
  };
  // A 101 counts as final, so "hello" is never read as the body of a later 200. A lone 100
  // followed by a close gives no final answer at all.
  const Case cases[] = {
      {"100 Continue", {Server::Send("HTTP/1.1 100 Continue\r\n\r\n" + Response("200 OK", "hello"))},
       kHttpOk},
      {"two 103s in pieces",
       {Server::Send(hints.substr(0, 20)), Server::Pause(20ms),
        Server::Send(hints.substr(20) + hints), Server::Pause(20ms),
        Server::Send(Response("200 OK", "hello"))},
       kHttpOk},
      {"103 with bare line feeds", {Server::Send("HTTP/1.1 103 Hints\nLink: </a>\n\n" +
                                                 Response("200 OK", "hello"))},
       kHttpOk},
      {"101 is final", {Server::Send("HTTP/1.1 101 Switching Protocols\r\n\r\nhello")},
       kHttpBadResponse},
      {"1xx past the header limit", {Server::Send(manyHints + Response("200 OK", "hello"))},
       kHttpBadResponse},
      {"only a 100, then the close",
       {Server::Send("HTTP/1.1 100 Continue\r\n\r\n"), Server::Close()},
       kHttpBadResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.script);
    const Fetched f = Fetch(server.BaseUrl() + "h.txt", Path("h.txt"));
    EXPECT_EQ(f.result, c.result);
    // A passing case must deliver the final answer's 5-byte body, and its file is removed so the
    // listing is empty for every case.
    if (c.result == kHttpOk) {
      EXPECT_EQ(ReadFileText(Path("h.txt")), "hello");
      EXPECT_EQ(f.totalSize, 5);
      std::filesystem::remove(Path("h.txt"));
    }
    EXPECT_TRUE(Listing(m_dir.Path()).empty());
  }
}

TEST_F(DownloadTest, HeaderLinesMayEndInABareLineFeed) {
  // One header ends every line in a bare LF; the other mixes CRLF lines with a bare LF just before
  // the final CRLF. Both are accepted.
  for (const std::string head : {"HTTP/1.1 200 OK\nContent-Length: 5\nServer: x\n\n",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 5\n\r\n"}) {
    SCOPED_TRACE(head);
    Server server({Server::Send(head + "hello")});
    const Fetched f = Fetch(server.BaseUrl() + "h.txt", "");
    EXPECT_EQ(f.result, kHttpOk);
    EXPECT_EQ(f.totalSize, 5);
    EXPECT_EQ(AsString(f.body), "hello");
  }
}

// A full disk keeps what was written (the partial-file tests show it): for this call, a file
// cut short.
TEST(HttpDownload, AFullDiskIsAnIncompleteDownload) {
  // Maps the exchange's kDiskFull error, with the second argument false, to this call's result
  // code.
  EXPECT_EQ(DownloadResultCode(FetchError::kDiskFull, false), kHttpIncomplete);
}

}  // namespace bf

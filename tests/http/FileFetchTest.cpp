// The per-file fetch against scripted loopback servers: retries with their pauses, a cut
// body continued with a range request, the request extras and cookies on the wire,
// redirects across hosts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "http/Cookies.h"
#include "http/FileFetch.h"
#include "http/HttpDate.h"
#include "net/NetSocket.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = ScriptedServer;

// The Content-Length matches the body exactly, so the client has the whole answer without waiting
// for the close.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers the n-th connection with scripts[n] (the last one again after the end).
class Sequence {
 public:
  explicit Sequence(std::vector<S::Script> scripts)
      : m_scripts(std::move(scripts)), m_server([this](const std::string&) {
          // The min keeps n at the last script once the list runs out: with two scripts, the third
          // and every later connection get scripts[1].
          const std::size_t n = std::min(m_next++, m_scripts.size() - 1);
          return m_scripts[n];
        }) {}
  S& Server() { return m_server; }

 private:
  std::vector<S::Script> m_scripts;
  std::atomic<std::size_t> m_next{0};
  S m_server;  // last: stops before the scripts go away
};

class FileFetchTest : public ::testing::Test {
 protected:
  // The pause hook records each wait instead of sleeping, so a case finishes quickly and can
  // compare the exact sequence of pauses.
  RequestSettings Settings() {
    RequestSettings settings;
    settings.retry.pause = [this](std::chrono::milliseconds wait) { m_pauses.push_back(wait); };
    return settings;
  }
  // Every fetch writes file.jpg in the test's folder; file.jpg.tmp is the partial file that the
  // tests expect to be gone when a fetch ends.
  FileRequest Options(const Text& url = {}) {
    FileRequest options;
    options.url = url;
    options.localPath = (m_dir / "file.jpg").string();
    return options;
  }

  TempDir m_dir;
  std::vector<std::chrono::milliseconds> m_pauses;
  FreshConnectionSource m_source;
};

TEST_F(FileFetchTest, TransientFailuresAreRetriedAndOthersAreNot) {
  const std::string body = "\xFF\xD8\xFF the whole page";
  const S::Script ok = {S::Send(Ok(body)), S::Close()};
  struct Case {
    const char* what;
    std::vector<S::Script> scripts;
    FetchError error;
    int attempts;
    std::vector<std::chrono::milliseconds> pauses;
  };
  // Each case lists the scripts in connection order, then the outcome, the attempts and the
  // pauses. Base pauses double, 500, 1000 and 2000 ms, so four attempts mean three pauses. A
  // Retry-After in seconds replaces the base pause: 2 gives 2000 ms. A date already past falls
  // back to the base 500 ms.
  const Case cases[] = {
      {"503 with Retry-After in seconds",
       {{S::Send("HTTP/1.1 503 Busy\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n"), S::Close()},
        ok},
       FetchError::kNone,
       2,
       {2000ms}},
      // A pause longer than a run waits: the server wants no more of this run.
      {"Retry-After above the ceiling ends the file at once",
       {{S::Send("HTTP/1.1 429 Slow\r\nRetry-After: 99999\r\nContent-Length: 0\r\n\r\n"),
         S::Close()},
        ok},
       FetchError::kHostAskedToWait,
       1,
       {}},
      {"Retry-After at the ceiling is waited",
       {{S::Send("HTTP/1.1 429 Slow\r\nRetry-After: 30\r\nContent-Length: 0\r\n\r\n"), S::Close()},
        ok},
       FetchError::kNone,
       2,
       {30000ms}},
      {"Retry-After as a date already past",
       {{S::Send("HTTP/1.1 503 Busy\r\nRetry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                 "Content-Length: 0\r\n\r\n"),
         S::Close()},
        ok},
       FetchError::kNone,
       2,
       {500ms}},
      {"a dropped connection", {{S::Reset()}, ok}, FetchError::kNone, 2, {500ms}},
      {"no answer at all, then a closed one",
       {{S::Close()}, {S::Close()}, ok},
       FetchError::kNone,
       3,
       {500ms, 1000ms}},
      {"busy every time: three retries, then the last outcome",
       {{S::Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"), S::Close()}},
       FetchError::kHttpStatus,
       4,
       {500ms, 1000ms, 2000ms}},
      {"404 is final",
       {{S::Send("HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"), S::Close()}, ok},
       FetchError::kHttpStatus,
       1,
       {}},
      {"403 is final",
       {{S::Send("HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n"), S::Close()}, ok},
       FetchError::kHttpStatus,
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture lives across all cases, so the pauses of the previous case must be dropped
    // first.
    m_pauses.clear();
    // A new server per case restarts the connection count, so scripts[0] answers the first attempt
    // of every case.
    Sequence sequence(c.scripts);
    const FileResult result =
        FetchFile(m_source, Options(sequence.Server().BaseUrl() + "p.jpg"), Settings());
    EXPECT_EQ(result.error, c.error) << FetchErrorName(result.error);
    EXPECT_EQ(result.attempts, c.attempts);
    EXPECT_EQ(m_pauses, c.pauses);
    // A finished file is there only on success, and no partial file is left either way.
    EXPECT_EQ(fs::exists(m_dir / "file.jpg"), c.error == FetchError::kNone);
    if (c.error == FetchError::kNone) {
      EXPECT_EQ(ReadFileText(m_dir / "file.jpg"), body);
    }
    EXPECT_FALSE(fs::exists(m_dir / "file.jpg.tmp"));
    // Removed so that the next case starts without a finished file from this one.
    fs::remove(m_dir / "file.jpg");
  }
}

// The second attempt asks only for the rest, and the file ends up whole.
TEST_F(FileFetchTest, ACutBodyIsContinuedWithARangeRequest) {
  // The first answer promises 10 bytes but closes after 5. The second answer is a 206 whose
  // Content-Range covers the remaining bytes 5 to 9.
  Sequence sequence({
      {S::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"), S::Close()},
      {S::Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n"
               "Content-Length: 5\r\n\r\n56789"),
       S::Close()},
  });
  const FileResult result =
      FetchFile(m_source, Options(sequence.Server().BaseUrl() + "p.jpg"), Settings());
  EXPECT_TRUE(result.Ok()) << FetchErrorName(result.error);
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(ReadFileText(m_dir / "file.jpg"), "0123456789");
  // Received(1) is the request on the second connection. The 5 bytes already kept make its range
  // start at 5, open-ended.
  EXPECT_NE(sequence.Server().Received(1).find("\r\nRange: bytes=5-\r\n"), std::string::npos)
      << sequence.Server().Received(1);
}

// A server that answers the retry's range request with the whole file: the partial file
// starts over.
TEST_F(FileFetchTest, ARangeAnsweredWithTheWholeFileStartsOver) {
  // The second 200 must replace the partial file rather than extend it; appending would leave
  // "012340123456789".
  Sequence sequence({
      {S::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"), S::Close()},
      {S::Send(Ok("0123456789")), S::Close()},
  });
  const FileResult result =
      FetchFile(m_source, Options(sequence.Server().BaseUrl() + "p.jpg"), Settings());
  EXPECT_TRUE(result.Ok()) << FetchErrorName(result.error);
  EXPECT_EQ(result.attempts, 2);
  EXPECT_EQ(ReadFileText(m_dir / "file.jpg"), "0123456789");
}

TEST_F(FileFetchTest, ARefusedConnectionIsTriedFourTimes) {
  // A port held by a socket that does not listen refuses.
  NetSocket holder;
  Text address;
  std::uint16_t port = 0;
  ASSERT_TRUE(holder.Create() && holder.Bind(0, "127.0.0.1") &&
              holder.GetLocalAddress(address, port));
  const FileResult result = FetchFile(
      m_source, Options("http://127.0.0.1:" + std::to_string(port) + "/p.jpg"), Settings());
  EXPECT_EQ(result.error, FetchError::kConnectRefused) << FetchErrorName(result.error);
  // A refusal counts as transient: four attempts with the same doubling pauses as a busy server.
  EXPECT_EQ(result.attempts, 4);
  EXPECT_EQ(m_pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
}

TEST_F(FileFetchTest, CancelStopsBetweenAttempts) {
  Sequence sequence({{S::Send("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"), S::Close()}});
  CancelToken cancel;
  RequestSettings settings;
  // Cancelling inside the pause means the token is already set when the fetch returns from it, so
  // no second attempt is made.
  settings.retry.pause = [&](std::chrono::milliseconds) { cancel.Cancel(); };
  FileRequest options = Options();
  options.cancel = &cancel;
  options.url = sequence.Server().BaseUrl() + "p.jpg";
  const FileResult result = FetchFile(m_source, options, settings);
  EXPECT_EQ(result.attempts, 1);
  // The status of the one attempt made is kept in the result after the cancel; the error is not
  // checked.
  EXPECT_EQ(result.status, 503);
}

// Referer, User-Agent and the cookies that match, byte for byte; a redirect to another
// host takes only the Referer's origin along and none of the first host's cookies.
TEST_F(FileFetchTest, ExtrasAndMatchingCookiesGoOnTheWireAndCookiesStayWithTheirHost) {
  S target({S::Send(Ok("moved")), S::Close()});
  // The redirect carries a body of its own ("Ignored", 7 bytes); the file must end up holding only
  // the target's body.
  S first(
      {S::Send("HTTP/1.1 302 Found\r\nLocation: http://other.test:" + std::to_string(target.Port()) +
               "/new/p.jpg\r\nContent-Length: 7\r\n\r\nIgnored"),
       S::Close()});
  // The spaces around '=' in the header text are dropped: the wire shows theme=dark.
  std::vector<Cookie> cookies = CookiesForHost("sid=1; theme = dark", "127.0.0.1");
  Cookie deeper;
  deeper.domain = "127.0.0.1";
  deeper.path = "/shelf";
  deeper.name = "deep";
  deeper.value = "1";
  Cookie secure = deeper;
  secure.path = "/";
  secure.secureOnly = true;
  secure.name = "secure";
  Cookie local = deeper;
  local.domain = "other.test";
  local.path = "/new";
  local.name = "here";
  // None of the three added cookies reaches the first host. deeper's path /shelf does not cover
  // /old/p.jpg, secure is refused over plain http, and local belongs to other.test, where its path
  // /new matches the target.
  cookies.insert(cookies.end(), {deeper, secure, local});

  RequestSettings settings = Settings();
  settings.userAgent = "Agent/2";
  settings.cookies = cookies;
  FileRequest options = Options();
  // A Referer with a path and a query; after the cross-host redirect only its origin,
  // first.BaseUrl(), is sent.
  options.referer = first.BaseUrl() + "shelf/vol7/1/Default.html?t=9";
  // The other host is found at 127.0.0.1 by the test's own lookup, never by the system's.
  LoopbackNames names;
  options.url = first.BaseUrl() + "old/p.jpg";
  const FileResult result = FetchFile(names, options, settings);

  ASSERT_TRUE(result.Ok()) << FetchErrorName(result.error);
  EXPECT_EQ(result.redirects, 1);
  EXPECT_EQ(result.finalUrl, "http://other.test:" + std::to_string(target.Port()) + "/new/p.jpg");
  EXPECT_EQ(ReadFileText(m_dir / "file.jpg"), "moved");
  // The whole request is compared byte for byte, so the order of the header lines is part of what
  // is checked.
  EXPECT_EQ(first.Received(0),
            "GET /old/p.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(first.Port()) +
                "\r\n"
                "User-Agent: Agent/2\r\n"
                "Referer: " +
                first.BaseUrl() +
                "shelf/vol7/1/Default.html?t=9\r\n"
                "Connection: Keep-Alive\r\n"
                "Cookie: sid=1; theme=dark\r\n"
                "\r\n");
  EXPECT_EQ(target.Received(0),
            "GET /new/p.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: other.test:" +
                std::to_string(target.Port()) +
                "\r\n"
                "User-Agent: Agent/2\r\n"
                "Referer: " +
                first.BaseUrl() +
                "\r\n"
                "Connection: Keep-Alive\r\n"
                "Cookie: here=1\r\n"
                "\r\n");
}

// An address with an international host name and a path in Chinese: the connection is asked
// for the ASCII name, which the Host line, the Referer and the cookie's host match carry too,
// and the path goes out percent-encoded as UTF-8.
TEST_F(FileFetchTest, AnInternationalHostGoesOutInAsciiAndItsPathPercentEncoded) {
  S server({S::Send(Ok("page")), S::Close()});
  const std::string port = std::to_string(server.Port());
  const std::string origin = "http://bücher.example:" + port;
  RequestSettings settings = Settings();
  settings.cookies = CookiesForHost("sid=1", "xn--bcher-kva.example");
  FileRequest options = Options();
  options.referer = origin + "/书/1/Default.html";
  LoopbackNames names;

  // The path has Chinese characters, a space and an existing %41. On the wire the characters
  // become UTF-8 percent escapes and the space becomes %20, while %41 stays as written rather than
  // becoming %2541.
  options.url = origin + "/书/1/pages/书 1%41.jpg";
  const FileResult result = FetchFile(names, options, settings);

  ASSERT_TRUE(result.Ok()) << FetchErrorName(result.error);
  // names.hosts records each lookup: exactly one, and only for the ASCII name.
  EXPECT_EQ(names.hosts, std::vector<Text>{"xn--bcher-kva.example"});
  // The Referer line carries the ASCII host but keeps its path unescaped, as given.
  EXPECT_EQ(server.Received(0),
            "GET /%E4%B9%A6/1/pages/%E4%B9%A6%201%41.jpg HTTP/1.1\r\n"
            "Accept: */*\r\n"
            "Accept-Language: zh-cn\r\n"
            "Host: xn--bcher-kva.example:" +
                port +
                "\r\n"
                "Referer: http://xn--bcher-kva.example:" +
                port +
                "/书/1/Default.html\r\n"
                "Connection: Keep-Alive\r\n"
                "Cookie: sid=1\r\n"
                "\r\n");
}

// A user name in a redirect target is neither looked up as the host nor sent.
TEST_F(FileFetchTest, ARedirectToAnAddressWithAUserNameIsRefused) {
  S target({S::Send(Ok("moved")), S::Close()});
  const std::string port = std::to_string(target.Port());
  for (const std::string& location :
       {"http://127.0.0.1:" + port + "@localhost:" + port + "/p.jpg",
        "http://user:pw@127.0.0.1:" + port + "/p.jpg"}) {
    S first({S::Send("HTTP/1.1 302 Found\r\nLocation: " + location +
                     "\r\nContent-Length: 0\r\n\r\n"),
             S::Close()});
    const FileResult result = FetchFile(m_source, Options(first.BaseUrl() + "p.jpg"), Settings());
    EXPECT_EQ(result.error, FetchError::kBadRedirect) << location;
    // A bad redirect is final: it is not retried.
    EXPECT_EQ(result.attempts, 1) << location;
  }
  // No request reached the target server by either address.
  EXPECT_EQ(target.Connections(), 0);
  EXPECT_FALSE(fs::exists(m_dir / "file.jpg"));
}

TEST_F(FileFetchTest, AValueThatWouldStartAHeaderLineIsRefusedBeforeAnythingIsSent) {
  S server({S::Send(Ok("x")), S::Close()});
  // A cookie value with CR LF would start a new header line if it were written as is.
  const std::vector<Cookie> bad = CookiesForHost("a=1\r\nX-Evil: 1", "127.0.0.1");
  for (int field = 0; field < 3; ++field) {
    RequestSettings settings = Settings();
    FileRequest options = Options();
    if (field == 0) options.referer = "http://h/\r\nX-Evil: 1";
    // The length 3 keeps the NUL byte inside the string; a plain literal would stop at it.
    if (field == 1) settings.userAgent = std::string("A\0B", 3);
    if (field == 2) settings.cookies = bad;
    options.url = server.BaseUrl() + "p.jpg";
    const FileResult result = FetchFile(m_source, options, settings);
    EXPECT_EQ(result.error, FetchError::kBadHeaderValue) << field;
    EXPECT_EQ(result.attempts, 1);
  }
  // The server saw no connection in any of the three cases: the values are checked before
  // connecting.
  EXPECT_EQ(server.Connections(), 0);
}

// HTTP/1.0 servers (python -m http.server, small embedded ones, old proxies) are answered as
// any client answers them: a body framed by its length or by the close, never chunked (which
// HTTP/1.0 has not).
TEST_F(FileFetchTest, AnHttp10AnswerIsTakenByItsOwnFraming) {
  const std::string body = "\xFF\xD8\xFF an old server's page";
  struct Case {
    const char* what;
    S::Script script;
    FetchError error;
  };
  const Case cases[] = {
      {"framed by its length",
       {S::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body)},
       FetchError::kNone},
      {"framed by the close",
       {S::Send("HTTP/1.0 200 OK\r\n\r\n" + body), S::Close()},
       FetchError::kNone},
      {"chunked",
       {S::Send("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                "0\r\n\r\n"),
        S::Close()},
       FetchError::kBadResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S server(c.script);
    const FileResult result = FetchFile(m_source, Options(server.BaseUrl() + "p.jpg"), Settings());
    EXPECT_EQ(result.error, c.error) << FetchErrorName(result.error);
    EXPECT_EQ(result.attempts, 1);
    if (c.error == FetchError::kNone) {
      EXPECT_EQ(ReadFileText(m_dir / "file.jpg"), body);
      fs::remove(m_dir / "file.jpg");
    }
    // A refused chunked answer leaves no partial file behind either.
    EXPECT_FALSE(fs::exists(m_dir / "file.jpg.tmp"));
  }
}

// A source that keeps its one connection while the exchange says it may carry another
// request.
class KeepingSource : public ConnectionSource {
 public:
  // Every URL gets the same connection. Release closes it only when the exchange may not carry
  // another request, so the next fetch then needs a new connection, which the server counts.
  HttpConnection& Acquire(const Url&) override { return m_connection; }
  void Release(HttpConnection& connection, bool keepOpen) override {
    if (!keepOpen) connection.Close();
  }

 private:
  SocketConnection m_connection;
};

// An HTTP/1.0 connection carries a second request only when its answer said keep-alive.
TEST_F(FileFetchTest, AnHttp10ConnectionIsKeptOnlyWhenItSaysKeepAlive) {
  for (const bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive ? "keep-alive" : "nothing said");
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n" +
                               std::string(keepAlive ? "Connection: keep-alive\r\n" : "") +
                               "\r\nbody";
    // The second answer waits on the first connection for a second request.
    S server({S::Send(answer), S::Pause(200ms), S::Send(answer)});
    KeepingSource source;
    FileRequest options = Options();
    // keepConnection asks for the connection to be kept; whether it is kept depends on what the
    // answer says.
    options.keepConnection = true;
    for (const char* name : {"a.jpg", "b.jpg"}) {
      options.localPath = (m_dir / name).string();
      options.url = server.BaseUrl() + name;
      const FileResult result = FetchFile(source, options, Settings());
      EXPECT_TRUE(result.Ok()) << FetchErrorName(result.error);
      EXPECT_EQ(ReadFileText(m_dir / name), "body");
    }
    EXPECT_EQ(server.Connections(), keepAlive ? 1 : 2);
    fs::remove(m_dir / "a.jpg");
    fs::remove(m_dir / "b.jpg");
  }
}

TEST(RetryAfter, SecondsAndHttpDates) {
  // now is 2026-01-01 12:00:00. A date 30 s after it gives 30000 ms, and a date an hour before
  // gives 0 ms, not the -1 ms that marks a value that cannot be read.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 12h;
  EXPECT_EQ(RetryAfterWait("120", now), 120000ms);
  EXPECT_EQ(RetryAfterWait("Thu, 01 Jan 2026 12:00:30 GMT", now), 30000ms);
  EXPECT_EQ(RetryAfterWait("Thu, 01 Jan 2026 11:00:00 GMT", now), 0ms);
  // Refused values: empty, a word, a negative number, an unknown month, a zone other than GMT, and
  // 31 February.
  for (const char* bad : {"", "soon", "-5", "Thu, 01 Foo 2026 12:00:30 GMT",
                          "Thu, 01 Jan 2026 12:00:30 CET", "Thu, 31 Feb 2026 12:00:30 GMT"}) {
    EXPECT_EQ(RetryAfterWait(bad, now), -1ms) << bad;
  }
}

// The three forms a recipient reads, written in the preferred one.
TEST(HttpDateTest, ReadsTheThreeFormsAndWritesThePreferredOne) {
  // now is 2026-12-13. Two-digit years are placed relative to it: 77 would be 2077, 51 years
  // ahead, so it becomes 1977; 75 gives 2075, 49 years ahead, and stays.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 13);
  for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    const auto time = ParseHttpDate(form, now);
    ASSERT_TRUE(time.has_value()) << form;
    EXPECT_EQ(FormatHttpDate(*time), "Sun, 06 Nov 1994 08:49:37 GMT") << form;
  }
  // A two-digit year more than 50 years ahead is the century before's.
  EXPECT_EQ(FormatHttpDate(*ParseHttpDate("Saturday, 01-Jan-77 00:00:00 GMT", now)),
            "Sat, 01 Jan 1977 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(*ParseHttpDate("Monday, 01-Jan-75 00:00:00 GMT", now)),
            "Tue, 01 Jan 2075 00:00:00 GMT");
  // Second 60 rolls over into the next minute, here into the next day and year.
  EXPECT_EQ(FormatHttpDate(*ParseHttpDate("Wed Dec 31 23:59:60 2025", now)),
            "Thu, 01 Jan 2026 00:00:00 GMT");
  // Each form must be exact. The RFC 850 form refuses a four-digit year or a one-digit day, and
  // the asctime form needs two spaces before a one-digit day, a four-digit year and a two-digit
  // hour.
  for (const char* bad :
       {"", "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Xyz 1994 08:49:37 GMT", "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sunday, 6-Nov-94 08:49:37 GMT", "Sun Nov 6 08:49:37 1994", "Sun Nov  6 08:49:37 94",
        "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun Nov  6 8:49:37  1994"}) {
    EXPECT_FALSE(ParseHttpDate(bad, now).has_value()) << bad;
  }
}

TEST(CookieFile, ReadsNetscapeLinesAndSkipsExpiredCommentedAndBrokenOnes) {
  const std::string file =
      "# Netscape HTTP Cookie File\n"
      "\n"
      ".example.com\tTRUE\t/\tFALSE\t0\tsession\ts1\n"
      "#HttpOnly_books.example.com\tFALSE\t/shelf\tTRUE\t2000000000\ttoken\tt2\r\n"
      "old.example.com\tFALSE\t/\tFALSE\t1000\tgone\tx\n"
      "# a.example.com\tFALSE\t/\tFALSE\t0\tcommented\tx\n"
      "broken line without tabs\n"
      "empty.example.com\tFALSE\t/\tFALSE\t0\tnovalue\n";
  // now is 1500000000. The "gone" line expired at 1000, so it is dropped, while expiry 0 keeps a
  // session cookie. The #HttpOnly_ prefix marks a cookie line, not a comment. "# a.example..." is
  // a comment, and the line without tabs is skipped. That leaves 3 cookies.
  const std::vector<Cookie> cookies = ReadCookieFile(file, 1500000000);
  ASSERT_EQ(cookies.size(), 3u);
  // The leading dot is dropped from the domain, and the TRUE in the second field sets
  // includeSubdomains.
  EXPECT_EQ(cookies[0].domain, "example.com");
  EXPECT_TRUE(cookies[0].includeSubdomains);
  EXPECT_EQ(cookies[1].domain, "books.example.com");
  EXPECT_TRUE(cookies[1].secureOnly);
  // The line ends in CR LF, yet the value has no trailing CR.
  EXPECT_EQ(cookies[1].value, "t2");
  // A line with no value field still gives a cookie, with an empty value, sent as "novalue=".
  EXPECT_EQ(cookies[2].name, "novalue");

  struct Case {
    const char* url;
    const char* header;
  };
  // /shelfish is not under /shelf, so token is left out. badexample.com only ends in the letters
  // of example.com and is no subdomain of it, so it gets nothing. empty.example.com gets session
  // through includeSubdomains.
  const Case cases[] = {
      {"https://books.example.com/shelf/1.jpg", "session=s1; token=t2"},
      {"http://books.example.com/shelf/1.jpg", "session=s1"},  // token is for HTTPS only
      {"https://books.example.com/shelfish/1.jpg", "session=s1"},
      {"https://example.com/x", "session=s1"},
      {"https://badexample.com/x", ""},
      {"https://empty.example.com/x", "session=s1; novalue="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CookieHeaderFor(cookies, *ParseUrl(c.url)), c.header) << c.url;
}

}  // namespace

}  // namespace bf

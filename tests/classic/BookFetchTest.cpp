/*
 * Drives RunBookFetch through a FakeWindow, which stands for the window, against a
 * RecordingServer, or a ScriptedServer where a test scripts failures. Each test then checks four
 * things: the requests the server saw, the files written under the fixture's fresh current
 * directory, the window's statuses, log and messages, and the FetchReport. ServeBook supplies the
 * start page, the fixed files and the page list, and each test adds or withholds bodies to shape
 * the case. The fixture points g_socket at its socket and changes the current directory in SetUp,
 * so bare paths such as "shelfvol7/..." name the run's own output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/FileLock.h"
#include "classic/BookFetch.h"
#include "fetch/ReaderFiles.h"
#include "tests/classic/BookFetchFixture.h"
#include "tests/classic/FakeWindow.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/BookFixture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

// The book folder joins the first two path pieces, "/shelf/vol7/", into "shelfvol7", and the files
// keep their names beneath it.
TEST_F(BookFetchTest, CopiesWholeBookInOrderWithTheWindowTexts) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg\n",
                                  {"pages/1.jpg", "pages/2.jpg"});
  // Whatever the start page is called, it is saved as Default.html.
  m_server.Serve("/shelf/vol7/1/index.html", "<html>index</html>");
  FakeWindow window(m_server.Origin() + "/shelf/vol7/1/index.html");

  // With no settings the book lands in the current directory, and no reader files are asked for.
  const FetchReport report = RunBookFetch(window);

  // Order is start page, then the fixed files, then the pages in list order; any reordering fails
  // this check.
  std::vector<std::string> expected = {"/shelf/vol7/1/index.html"};
  for (const std::string& target : Targets(book, kFixedNames)) expected.push_back(target);
  expected.push_back("/shelf/vol7/1/pages/1.jpg");
  expected.push_back("/shelf/vol7/1/pages/2.jpg");
  EXPECT_EQ(m_server.Requests(), expected);

  // The page is requested as index.html but written as Default.html.
  EXPECT_EQ(ReadFileText("shelfvol7/Default.html"), "<html>index</html>");
  for (const std::string& name : kFixedNames) {
    EXPECT_EQ(ReadFileText("shelfvol7/" + name), book.files.at(name)) << name;
  }
  EXPECT_EQ(ReadFileText("shelfvol7/pages/2.jpg"), book.files.at("pages/2.jpg"));
  // These folders must exist even where no file was written into them.
  for (const char* folder : {"js", "xml", "swf", "txt", "pages"}) {
    EXPECT_TRUE(fs::is_directory(fs::path("shelfvol7") / folder)) << folder;
  }

  // The window's address is read three times per run; the last test shows the third read chooses
  // the start page only.
  EXPECT_EQ(window.urlReads, 3);
  // The Chinese texts are compared byte for byte. "events" marks each event point: two before the
  // pages, then one per page (two here).
  const std::vector<std::string> log = {"status 正在创建文件目录",
                                        "pause 1500",
                                        "events",
                                        "status 正在获取所需文件",
                                        "events",
                                        "status 正在整合图片，请等待...",
                                        "events",
                                        "events",
                                        "status 完成",
                                        "message 恭喜"};
  EXPECT_EQ(window.log, log);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "下载完成");
  // A finished run shows flags 64; the failure and address tests below expect 48.
  EXPECT_EQ(window.messages[0].flags, 64);

  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.bookFolder, "shelfvol7");
  EXPECT_EQ(report.baseUrl, m_server.Origin() + "/shelf/vol7/1/");
  // Nine files: the start page, six fixed files (the eight requests of a one-page book elsewhere
  // fix that count) and two pages.
  EXPECT_EQ(report.filesFetched, 9);
}

TEST_F(BookFetchTest, ReaderFilesFollowThePagesAndTheMessageSaysWhereToRead) {
  ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg\npages/3.jpg\n",
            {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg"});
  // The start page is served under the name it is saved as, so Default.html arrives as sent.
  m_server.Serve("/shelf/vol7/1/Default.html", "<title>Vol. 7</title>");
  const Bytes jpeg = SolidJpeg({});
  for (const char* page : {"pages/1.jpg", "pages/3.jpg"}) {
    m_server.Serve(std::string("/shelf/vol7/1/") + page, std::string(jpeg.begin(), jpeg.end()));
  }
  // PNG bytes under a .jpg name. The page is still fetched, but it is left out of the PDF and
  // named in the message with its reason.
  m_server.Serve("/shelf/vol7/1/pages/2.jpg", "\x89PNG\r\n\x1A\n a png under a jpg name");
  FakeWindow window(m_server.Origin() + "/shelf/vol7/1/Default.html");
  FetchSettings settings;
  // Opting into reader output is what makes the run write index.html and book.pdf after the pages.
  settings.reader = kDefaultReaderFormats;

  const FetchReport report = RunBookFetch(window, settings);

  ASSERT_TRUE(report.reader.has_value());
  EXPECT_EQ(report.reader->written, (std::vector<Text>{"index.html", "book.pdf"}));
  EXPECT_TRUE(fs::is_regular_file("shelfvol7/index.html"));
  EXPECT_TRUE(fs::is_regular_file("shelfvol7/book.pdf"));
  const auto writing = std::find(window.log.begin(), window.log.end(), "status 正在生成离线阅读文件...");
  ASSERT_NE(writing, window.log.end());
  // The status after writing the reader files must be the finish status, with nothing in between.
  EXPECT_EQ(*(writing + 1), "status 完成");
  ASSERT_EQ(window.messages.size(), 1u);
  // Paths in messages use the platform's own separator throughout.
  const fs::path viewer = (m_work.Path() / "shelfvol7" / "index.html").make_preferred();
  // The viewer path is absolute and uses the platform separator, so the reader can open it as
  // shown.
  EXPECT_EQ(window.messages[0].text, "下载完成\n可离线阅读：" + viewer.string() +
                                         "\n未放入 PDF：pages/2.jpg（不是 JPEG 图片）");
}

TEST_F(BookFetchTest, BooksOutsideTheCurrentFolderAreNamedInTheMessage) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  FakeWindow window(book.Address(m_server));
  TempDir downloads;

  FetchSettings settings;
  // bookRoot moves the book folder out of the current directory; bookFolder then joins with "/"
  // while the message uses the platform separator.
  settings.bookRoot = downloads.Path().string();
  const FetchReport report = RunBookFetch(window, settings);

  const std::string folder = downloads.Path().string() + "/shelfvol7";
  EXPECT_EQ(report.bookFolder, folder);
  EXPECT_EQ(ReadFileText(folder + "/pages/1.jpg"), book.files.at("pages/1.jpg"));
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text,
            "下载完成\n书保存在：" + (downloads.Path() / "shelfvol7").make_preferred().string());
  // An empty tree proves nothing, not even an empty book folder, was made in the current
  // directory.
  EXPECT_EQ(Tree(), std::vector<std::string>{});
}

TEST_F(BookFetchTest, AnAddressPastedWithWhiteSpaceAroundFetchesTheBook) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  // ASCII white space; a byte-order mark, a zero-width and a no-break space.
  for (const auto& [before, after] : {std::pair<std::string, std::string>{" \t", " \r\n"},
                                      {"\xEF\xBB\xBF\xE2\x80\x8B", "\xC2\xA0"}}) {
    FakeWindow window(before + book.Address(m_server) + after);
    // Counts the requests made so far, so .at(asked) is this pass's first request.
    const std::size_t asked = m_server.Requests().size();

    const FetchReport report = RunBookFetch(window);

    EXPECT_TRUE(report.Complete());
    // The trimmed address yields the ordinary start page request, with no stray bytes in its path.
    EXPECT_EQ(m_server.Requests().at(asked), "/shelf/vol7/1/Default.html");
    EXPECT_EQ(ReadFileText("shelfvol7/pages/1.jpg"), book.files.at("pages/1.jpg"));
    // Removes the book so the second pass writes into an empty current directory.
    fs::remove_all("shelfvol7");
  }
}

// The page-list pattern takes each name on its own, whole.
// A zero byte in the list ends nothing: the names after it are fetched too.
TEST_F(BookFetchTest, FetchesEveryNameOfALineAndReadsPastAZeroByte) {
  // Two names share a line inside src attributes. Both must be taken whole, and the bare names on
  // later lines too.
  std::string list = "<p src=\"pages/1.jpg\"/><p src=\"pages/2.jpg\"/>\npages/3.jpg\n";
  list.push_back('\0');
  list += "pages/4.jpg\n";
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", list,
                                  {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg", "pages/4.jpg"});
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  const std::vector<std::string> requests = m_server.Requests();
  // Skips the seven requests before the pages: the start page and the six fixed files.
  const std::vector<std::string> pages(requests.begin() + 7, requests.end());
  EXPECT_EQ(pages, Targets(book, {"pages/1.jpg", "pages/2.jpg", "pages/3.jpg", "pages/4.jpg"}));
  EXPECT_EQ(ReadFileText("shelfvol7/pages/2.jpg"), book.files.at("pages/2.jpg"));
  EXPECT_TRUE(report.Complete());
}

// An error page sent with 200 in place of the list names no page: the book is not complete.
TEST_F(BookFetchTest, AListThatNamesNoPageIsAFailure) {
  // A page list served with 200 that names no page; no page bodies are served.
  const TestBook book =
      ServeBook(m_server, "/shelf/vol7/1/", "<html><body>Service unavailable</body></html>", {});
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  EXPECT_FALSE(report.Complete());
  ASSERT_EQ(report.failures.size(), 1u);
  // The failure belongs to the page list itself, since no page exists to blame.
  EXPECT_EQ(report.failures[0].name, "xml/Pages.xml");
  EXPECT_EQ(report.failures[0].reason, "页面列表中没有找到任何图片");
  EXPECT_EQ(window.messages.at(0).title, "下载未完成");
  // No status may read as plain success on any failed run.
  for (const Text& status : window.statuses) EXPECT_NE(status, "完成");
}

TEST_F(BookFetchTest, FailuresAreCountedNamedAndNeverCalledSuccess) {
  const TestBook book =
      ServeBook(m_server, "/shelf/vol7/1/",
                "pages/1.jpg\npages/2.jpg\npages/3.jpg\npages/4.jpg\npages/5.jpg\npages/6.jpg\n"
                "pages/7.jpg\npages/8.jpg\n",
                {"pages/1.jpg", "pages/8.jpg"});
  // Served nowhere: one fixed file and pages 2 to 7.
  FakeWindow window(book.Address(m_server));
  // An empty fixed file counts as fetched. An empty page, by contrast, fails as no image in a
  // later test.
  m_server.Serve(book.folder + "swf/Pages.swf", "");  // an empty file arrives fine

  const FetchReport report = RunBookFetch(window);

  ASSERT_EQ(report.failures.size(), 6u);
  EXPECT_EQ(report.failures[0].name, "pages/2.jpg");
  EXPECT_EQ(report.failures[0].url, m_server.Origin() + "/shelf/vol7/1/pages/2.jpg");
  EXPECT_EQ(report.failures[0].error, FetchError::kHttpStatus);
  // 15 requested = 1 start page + 6 fixed + 8 pages. Six of those pages (2 to 7) get 404, leaving
  // 9 fetched.
  EXPECT_EQ(report.filesFetched, 9);
  EXPECT_EQ(report.filesRequested, 15);
  EXPECT_FALSE(report.Complete());
  // The run went on to the end.
  EXPECT_EQ(m_server.Requests().back(), "/shelf/vol7/1/pages/8.jpg");
  EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg"));

  EXPECT_EQ(window.statuses.back(), "未完成：6 个文件下载失败");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].title, "下载未完成");
  EXPECT_EQ(window.messages[0].flags, 48);
  // Five failures are listed with reasons and the sixth is only counted. The book folder path
  // closes the message.
  EXPECT_EQ(window.messages[0].text,
            "共 15 个文件，其中 6 个没有下载成功：\n"
            "pages/2.jpg（服务器没有提供这个文件（404））\n"
            "pages/3.jpg（服务器没有提供这个文件（404））\n"
            "pages/4.jpg（服务器没有提供这个文件（404））\n"
            "pages/5.jpg（服务器没有提供这个文件（404））\n"
            "pages/6.jpg（服务器没有提供这个文件（404））\n"
            "……另有 1 个\n"
            "书籍目录：" +
                (fs::current_path() / "shelfvol7").string());
  for (const Text& status : window.statuses) EXPECT_NE(status, "完成");
}

TEST_F(BookFetchTest, AFixedFileThatFailsIsReportedToo) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  FakeWindow window(book.Address(m_server));
  // A second server carries every file but Magazine.swf, and the window is pointed at it.
  RecordingServer other;  // the same book without its Magazine.swf
  for (const auto& [name, body] : book.files) {
    if (name != "swf/Magazine.swf") other.Serve(book.folder + name, body);
  }
  window.address = other.Origin() + book.folder + book.startPage;

  const FetchReport report = RunBookFetch(window);

  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, "swf/Magazine.swf");
  EXPECT_EQ(window.statuses.back(), "未完成：1 个文件下载失败");
  // 8 files: start page, six fixed files and the one page.
  EXPECT_EQ(window.messages.at(0).text,
            "共 8 个文件，其中 1 个没有下载成功：\n"
            "swf/Magazine.swf（服务器没有提供这个文件（404））\n"
            "书籍目录：" +
                (fs::current_path() / "shelfvol7").string());
  // One failed fixed file does not keep the pages from being saved.
  EXPECT_TRUE(fs::exists("shelfvol7/pages/1.jpg"));
}

// A 200 whose body is an error page or nothing is no page image: it keeps no page name.
TEST_F(BookFetchTest, APageThatIsNoImageFailsAndKeepsNoName) {
  // Only page 1 is served as an image; the next two lines give page 2 an HTML body and page 3 an
  // empty one, both with 200.
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/",
                                  "pages/1.jpg\npages/2.jpg\npages/3.jpg\n", {"pages/1.jpg"});
  m_server.Serve(book.folder + "pages/2.jpg", "<html>Forbidden</html>");
  m_server.Serve(book.folder + "pages/3.jpg", "");
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  ASSERT_EQ(report.failures.size(), 2u);
  for (const FetchFailure& failure : report.failures) {
    EXPECT_EQ(failure.error, FetchError::kNotAnImage) << failure.name;
    EXPECT_EQ(failure.reason, "不是图片");
  }
  EXPECT_TRUE(fs::exists("shelfvol7/pages/1.jpg"));
  EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg"));
  EXPECT_FALSE(fs::exists("shelfvol7/pages/3.jpg"));
  // No page file and no leftover .tmp file remain for a rejected body.
  EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg.tmp"));
}

// A browser showing the book names its start page in every request for the book's files.
TEST_F(BookFetchTest, EveryFileAfterTheStartPageCarriesItsAddressAsReferer) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  FakeWindow window(book.Address(m_server));

  // The run must complete, or the header count below would test a different run.
  ASSERT_TRUE(RunBookFetch(window).Complete());

  const std::vector<std::string> headers = m_server.RequestHeaders();
  ASSERT_EQ(headers.size(), 8u);
  // The start page request itself carries no Referer.
  EXPECT_EQ(headers[0].find("Referer:"), std::string::npos);
  for (std::size_t i = 1; i < headers.size(); ++i) {
    // Each later header must carry the start page address as its Referer, as a whole header line
    // between CRLFs.
    EXPECT_NE(headers[i].find("\r\nReferer: " + book.Address(m_server) + "\r\n"), std::string::npos)
        << headers[i];
  }
}

// Every file's first request fails in one of three ways (503 with Retry-After, a dropped
// connection, a body cut short); the retries bring the whole book, the cut bodies continued
// with a range request.
TEST_F(BookFetchTest, AServerThatFailsEveryFirstAttemptStillYieldsTheWholeBook) {
  // This server is never started on; ServeBook only builds the book's file bodies, which the
  // scripted server below hands out.
  RecordingServer unused;
  const TestBook book = ServeBook(unused, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg\n",
                                  {"pages/1.jpg", "pages/2.jpg"});
  using S = ScriptedServer;
  std::mutex mutex;
  std::map<std::string, int> seen;
  std::vector<std::string> ranges;
  S server([&](const std::string& header) -> S::Script {
    // Cuts the request target out of the request line, between its first two spaces.
    const std::size_t start = header.find(' ') + 1;
    const std::string target = header.substr(start, header.find(' ', start) - start);
    // Strips the book folder from the target to look up the body; an unknown target throws from
    // at().
    const std::string& body = book.files.at(target.substr(book.folder.size()));
    // The map and range list are shared by every call of the script, so the lock guards both.
    std::lock_guard lock(mutex);
    // index counts the distinct targets seen before this one. The nine first attempts therefore
    // rotate 503, reset and half body by order of first appearance.
    const int index = static_cast<int>(seen.size());
    // Only the first request for a target fails. The post-increment makes every later one fall
    // through to a good answer.
    if (seen[target]++ == 0) {
      switch (index % 3) {
        case 0:
          return {S::Send("HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n"),
                  S::Close()};
        case 1:
          return {S::Reset()};
        default:
          // Content-Length promises the whole body while only the first half is sent before
          // closing, so the client sees a cut body.
          return {S::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body.substr(0, body.size() / 2)),
                  S::Close()};
      }
    }
    // A retry that asks no range gets the whole body with 200.
    const std::size_t range = header.find("Range: bytes=");
    if (range == std::string::npos) {
      return {S::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body),
              S::Close()};
    }
    // 13 is the length of "Range: bytes=", so stoul reads the start offset; the tail from that
    // offset is then sent as 206.
    const std::size_t from = std::stoul(header.substr(range + 13));
    ranges.push_back(target);
    return {S::Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                    "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                    "\r\nContent-Length: " + std::to_string(body.size() - from) + "\r\n\r\n" +
                    body.substr(from)),
            S::Close()};
  });
  FakeWindow window("http://127.0.0.1:" + std::to_string(server.Port()) + book.folder +
                    book.startPage);
  std::vector<std::chrono::milliseconds> pauses;
  FetchSettings settings;
  // Replacing the pause hook records each retry wait, so the 1-second Retry-After costs the test
  // no time.
  settings.requests.retry.pause = [&](std::chrono::milliseconds wait) { pauses.push_back(wait); };

  const FetchReport report = RunBookFetch(window, settings);

  EXPECT_TRUE(report.Complete());
  for (const auto& [name, body] : book.files) {
    EXPECT_EQ(ReadFileText("shelfvol7/" + name), body) << name;
  }
  // 18 = nine files × (one failed attempt + one retry); no file needed a third attempt.
  EXPECT_EQ(server.Connections(), 18);  // two requests for each of the nine files
  // Indices 2, 5 and 8 were cut, and each was resumed with a range request.
  EXPECT_EQ(ranges.size(), 3u);         // every cut body was continued, not fetched again
  // Indices 0, 3 and 6 got 503 with Retry-After: 1, giving exactly three waits of 1000 ms.
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), std::chrono::milliseconds(1000)), 3);
  EXPECT_EQ(window.messages.at(0).text, "下载完成");
}

TEST_F(BookFetchTest, AnAddressThatCannotNameABookCreatesAndFetchesNothing) {
  const std::string origin = m_server.Origin();
  // Each address must be refused before anything is made or requested.
  const std::string cases[] = {
      "",
      origin + "/shelf",                            // four pieces
      origin + "/shelf/vol7/12/Default.html",       // no one-character folder: no base URL
      origin + "///1/Default.html",                 // pieces 4 and 5 empty: files at the root
      origin + "/..//1/Default.html",               // book folder ".."
      origin + "/.//1/Default.html",                // book folder "."
      origin + "/a\\b/c/1/Default.html",            // book folder with a backslash
      origin + "/C:/x/1/Default.html",              // book folder with a drive letter
      "ftp://127.0.0.1/shelf/vol7/1/Default.html",  // no other scheme
      // Anything before the scheme, a user name, a control character: no clean address.
      "x " + origin + "/shelf/vol7/1/Default.html",
      "\x01" + origin + "/shelf/vol7/1/Default.html",
      "http://user:pw@" + origin.substr(7) + "/shelf/vol7/1/Default.html",
      origin + "/shelf/vol7/1/\x1b[2JDefault.html",
  };
  for (const std::string& address : cases) {
    FakeWindow window(address);
    const FetchReport report = RunBookFetch(window);
    // Each case needs a non-empty problem text, shown verbatim as the message.
    EXPECT_TRUE(report.addressUnusable) << address;
    EXPECT_FALSE(report.addressProblem.empty()) << address;
    EXPECT_EQ(window.statuses, std::vector<Text>{"网页地址有误"}) << address;
    ASSERT_EQ(window.messages.size(), 1u) << address;
    EXPECT_EQ(window.messages[0].text, report.addressProblem);
    EXPECT_EQ(window.messages[0].title, "网页地址有误");
    EXPECT_EQ(window.messages[0].flags, 48);
    // Zero event points: the refusal comes before the first wait.
    EXPECT_EQ(window.eventPoints, 0);
  }
  // The loop's thirteen refusals together leave the directory empty and the server unasked.
  EXPECT_EQ(Tree(), std::vector<std::string>{});
  EXPECT_TRUE(m_server.Requests().empty());
}

// A book folder that is another run's, a file, or a name too long for the file system: said
// once, before any request, and nothing made beside it.
TEST_F(BookFetchTest, ABookFolderThatCannotBeUsedIsSaidOnceAndNothingIsRequested) {
  const std::string origin = m_server.Origin();
  const std::string longName(300, 'v');
  // Holding this lock plays the other run that owns the book folder.
  FileLock otherRun;
  struct Case {
    const char* what;
    std::string address;
    std::function<void()> prepare;
    std::string message;
    // The entries expected under the current directory once the case has run.
    std::vector<std::string> tree;  // afterwards
  };
  const Case cases[] = {
      {"a file",
       origin + "/shelf/vol7/1/Default.html",
       [] { WriteFileBytes("shelfvol7", "x"); },
       "无法写入书籍目录：shelfvol7",
       {"shelfvol7"}},
      {"too long",
       origin + "/shelf/" + longName + "/1/Default.html",
       [] {},
       "文件名太长：shelf" + longName,
       {}},
      {"in use",
       origin + "/shelf/vol7/1/Default.html",
       [&] {
         // The folder must exist first so the lock file can be made inside it.
         fs::create_directory("shelfvol7");
         ASSERT_EQ(otherRun.TryLock("shelfvol7/.bookfetch-lock"), FileLock::Outcome::kLocked);
       },
       "这本书正在被另一个下载使用",
       {"shelfvol7", "shelfvol7/.bookfetch-lock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    FakeWindow window(c.address);
    FetchSettings settings;
    // Shortens the wait for the lock so the in-use case fails quickly.
    settings.bookLockWait = std::chrono::milliseconds(300);
    const FetchReport report = RunBookFetch(window, settings);
    EXPECT_FALSE(report.Complete());
    EXPECT_EQ(report.folderProblem, c.message);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, c.message);
    EXPECT_EQ(Tree(), c.tree);
    // Releases the lock and clears the directory so each case starts from an empty tree.
    otherRun.Release();
    for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry);
  }
  // None of the three folder problems let a single request through.
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(BookFetchTest, PageNamesThatWouldLeaveTheBookFolderAreRefused) {
  // Parent steps with either separator, an empty piece, a "." piece and a drive letter.
  const std::vector<std::string> unsafe = {"pages/../../evil.jpg", "pages/..\\..\\evil.jpg",
                                           "pages//evil.jpg", "pages/./evil.jpg",
                                           "pages/C:/evil.jpg"};
  std::string list = "pages/ok.jpg\n";
  for (const std::string& name : unsafe) list += "<p src=\"" + name + "\"/>\n";
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", list, {"pages/ok.jpg"});
  // Serving them proves refusal: had any been asked for, the server would have answered.
  for (const std::string& name : unsafe) m_server.Serve(book.folder + name, "evil");
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  ASSERT_EQ(report.failures.size(), unsafe.size());
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    EXPECT_EQ(report.failures[i].name, unsafe[i]);
    // An empty url shows the name was refused before any address was built for it.
    EXPECT_TRUE(report.failures[i].url.empty());
  }
  EXPECT_EQ(m_server.Requests().back(), book.folder + "pages/ok.jpg");
  // 8 = start page + six fixed files + pages/ok.jpg; none of the five refused names was requested.
  EXPECT_EQ(m_server.Requests().size(), 8u);
  // Nothing was written outside the book folder under the escaping name.
  EXPECT_FALSE(fs::exists("evil.jpg"));
  EXPECT_EQ(window.eventPoints, 2 + 6);  // an event point after every name, refused or not
  EXPECT_EQ(window.messages.at(0).title, "下载未完成");
}

// A name with a control character is refused as one leaving the folder is, and shown
// escaped: no page list retitles a terminal or reorders a message.
TEST_F(BookFetchTest, PageNamesWithControlCharactersAreRefusedAndShownEscaped) {
  // An escape sequence with BEL, a C1 control in UTF-8, and a right-to-left override.
  const std::vector<std::string> hostile = {"pages/\x1b]0;owned\x07\x1b[2J.jpg",
                                            "pages/\xC2\x9B" "2J.jpg",
                                            "pages/\xE2\x80\xAEgpj.exe.jpg"};
  std::string list = "pages/ok.jpg\n";
  for (const std::string& name : hostile) list += "<p src=\"" + name + "\"/>\n";
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", list, {"pages/ok.jpg"});
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  // Each hostile name yields one failure, in list order, with the raw name kept in the report.
  ASSERT_EQ(report.failures.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    EXPECT_EQ(report.failures[i].name, hostile[i]);
    EXPECT_EQ(report.failures[i].reason, "文件名含有控制字符，未下载");
    EXPECT_TRUE(report.failures[i].url.empty());
  }
  EXPECT_EQ(m_server.Requests().size(), 8u);
  EXPECT_EQ(m_server.Requests().back(), book.folder + "pages/ok.jpg");
  const Text& message = window.messages.at(0).text;
  for (const char* shown : {"pages/\\x1b]0;owned\\x07\\x1b[2J.jpg（文件名含有控制字符，未下载）",
                            "pages/\\x9b2J.jpg", "pages/\\u202egpj.exe.jpg"}) {
    EXPECT_NE(message.find(shown), Text::npos) << shown << " in " << message;
  }
  // None of the raw bytes may reach the message text.
  for (const char* raw : {"\x1b", "\x07", "\xC2\x9B", "\xE2\x80\xAE"}) {
    EXPECT_EQ(message.find(raw), Text::npos) << message;
  }
}

TEST_F(BookFetchTest, APageNameTooLongForTheFileSystemIsNotAskedFor) {
  // 300 characters in one path piece.
  const std::string tooLong = "pages/" + std::string(300, 'p') + ".jpg";
  const TestBook book =
      ServeBook(m_server, "/shelf/vol7/1/", "pages/ok.jpg\n" + tooLong + "\n", {"pages/ok.jpg"});
  FakeWindow window(book.Address(m_server));

  const FetchReport report = RunBookFetch(window);

  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].name, tooLong);
  EXPECT_EQ(report.failures[0].reason, "文件名太长");
  // The long name was never asked for; the last request is still the ordinary page.
  EXPECT_EQ(m_server.Requests().back(), book.folder + "pages/ok.jpg");
}

TEST_F(BookFetchTest, AStartClickAtAnEventPointRunsANestedFetchFirst) {
  const TestBook outer = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  const TestBook inner = ServeBook(m_server, "/shelf/vol8/2/", "pages/9.jpg", {"pages/9.jpg"});
  FakeWindow window(outer.Address(m_server));
  // Only the first event point, reached after the first status, starts the nested run.
  window.onEvents = [&](int point) {
    if (point != 1) return;
    // The user typed another address and pressed Start during the first wait, then put the
    // first address back.
    window.address = inner.Address(m_server);
    RunBookFetch(window);
    // Puts the first address back, because the outer run reads the address again after this point.
    window.address = outer.Address(m_server);
  };

  RunBookFetch(window);

  const std::vector<std::string> requests = m_server.Requests();
  // 16 = two books of eight requests. The inner book's eight all come before any of the outer's,
  // so the outer fetched nothing before its first event point.
  ASSERT_EQ(requests.size(), 16u);
  EXPECT_EQ(requests[0], inner.folder + "Default.html");
  EXPECT_EQ(requests[7], inner.folder + "pages/9.jpg");
  EXPECT_EQ(requests[8], outer.folder + "Default.html");
  EXPECT_EQ(requests[15], outer.folder + "pages/1.jpg");
  EXPECT_TRUE(fs::exists("shelfvol8/pages/9.jpg"));
  EXPECT_TRUE(fs::exists("shelfvol7/pages/1.jpg"));
  // Each run shows its own finish message, the inner one first.
  ASSERT_EQ(window.messages.size(), 2u);
  EXPECT_EQ(window.messages[0].text, "下载完成");
  EXPECT_EQ(window.messages[1].text, "下载完成");
}

TEST_F(BookFetchTest, AnAddressTypedBeforeTheThirdReadOnlyChangesTheStartPage) {
  const TestBook book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  m_server.Serve("/other/place/x/page.html", "<html>other</html>");
  FakeWindow window(book.Address(m_server));
  window.onEvents = [&](int point) {
    // Changed after the second event point, the address is read only for the start page.
    if (point == 2) window.address = m_server.Origin() + "/other/place/x/page.html";
  };

  RunBookFetch(window);

  // The start page came from the typed address, yet it is still saved as Default.html in the first
  // book's folder.
  EXPECT_EQ(m_server.Requests().front(), "/other/place/x/page.html");
  EXPECT_EQ(ReadFileText("shelfvol7/Default.html"), "<html>other</html>");
  EXPECT_EQ(m_server.Requests().back(), book.folder + "pages/1.jpg");
  // The typed address made no folder of its own; the book's pages still came from the first
  // address.
  EXPECT_FALSE(fs::exists("otherplace"));
}

}  // namespace

}  // namespace bf

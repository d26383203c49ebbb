// bookfetch-cli end to end against nginx serving a generated book.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/CliObserver.h"
#include "base/FileLock.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedTextLanguage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TerminalProcess.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 40;

// Whether the request line asks for a file of that name (a Referer line may name it too).
bool AsksFor(const std::string& request, const std::string& name) {
  return request.substr(0, request.find('\r')).find(name) != std::string::npos;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server folder of the book: /shelf/vol7/1/ below the nginx root.
    const fs::path book = m_served / "shelf/vol7/1";
    std::mt19937 random(7);
    auto write = [&](const std::string& name, std::size_t size) {
      fs::create_directories((book / name).parent_path());
      std::string body(size, '\0');
      for (char& c : body) c = static_cast<char>(random());
      // Page images start as JPEG files do.
      if (name.rfind("pages/", 0) == 0) body.replace(0, 3, "\xFF\xD8\xFF");
      WriteFileBytes(book / name, body);
      m_names.push_back(name);
    };
    write("Default.html", 700);
    write("js/AC_RunActiveContent.js", 9000);
    write("js/PopUpWin.js", 300);
    write("swf/Magazine.swf", 70000);
    write("swf/Pages.swf", 20000);
    write("txt/Lang.txt", 100);
    // Sizes around the receive piece (8191) and flush (10240) sizes, and a few larger.
    std::string list = "<?xml version=\"1.0\"?>\n<pages>\n";
    for (int i = 1; i <= kPages; ++i) {
      const std::string name = "pages/" + std::to_string(i) + ".jpg";
      write(name, static_cast<std::size_t>(i % 5 == 0 ? 150000 + i : 8000 + i * 97));
      // Three names to a line now and then, as page lists written on one line have.
      list += "<page src=\"" + name + "\"/>" + (i % 3 == 0 ? "\n" : "");
    }
    list += "\n</pages>\n";
    fs::create_directories(book / "xml");
    WriteFileBytes(book / "xml/Pages.xml", list);
    m_names.push_back("xml/Pages.xml");
  }

  int Run(const std::vector<std::string>& arguments, std::string* out,
          const std::vector<std::string>& language = kChildLanguage, bool errorsToo = false) {
    std::vector<std::string> argv = {BF_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, out, language, errorsToo);
  }

  // A scripted server with the book's files, each answered on a connection of its own, in
  // which pages/2.jpg sends half its body and then nothing for a minute.
  std::unique_ptr<ScriptedServer> StallingServer() {
    auto files = std::make_shared<std::map<std::string, std::string>>();
    for (const std::string& name : m_names) {
      (*files)["/shelf/vol7/1/" + name] = ReadFileText(m_served / ("shelf/vol7/1/" + name));
    }
    return std::make_unique<ScriptedServer>([files](const std::string& request) {
      const std::string target = request.substr(4, request.find(' ', 4) - 4);
      const std::string& body = (*files)[target];
      const std::string head =
          "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n";
      if (target == "/shelf/vol7/1/pages/2.jpg") {
        return ScriptedServer::Script{ScriptedServer::Send(head + body.substr(0, body.size() / 2)),
                                      ScriptedServer::Pause(std::chrono::seconds(60))};
      }
      return ScriptedServer::Script{ScriptedServer::Send(head + body), ScriptedServer::Close()};
    });
  }

  TempDir m_served;
  TempDir m_books;
  std::vector<std::string> m_names;  // every file of the book, relative to its folder
};

TEST_F(CliTest, FetchesTheWholeBookByteForByte) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::string out;
  const int code =
      Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out);
  EXPECT_EQ(code, 0) << out;

  for (const std::string& name : m_names) {
    EXPECT_EQ(ReadFileBytes(m_books / ("shelfvol7/" + name)),
              ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
        << name;
  }
  // Nothing else but the validators for the next run and the mark of which book the folder
  // holds: no partial file is left.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(m_books.Path())) {
    files += entry.is_regular_file() && entry.path().filename() != ".bookfetch-state" &&
             entry.path().filename() != ".bookfetch-book";
  }
  EXPECT_EQ(files, m_names.size() + 1);  // and the viewer page beside them

  // Status texts in order, a plain line at every tenth of the pages (not a terminal), the
  // summary, the totals last.
  std::size_t at = 0;
  for (const std::string& expected :
       {std::string("正在创建文件目录\n"), std::string("正在获取所需文件\n"),
        std::string("正在整合图片，请等待...\n"), std::string(" / 40 页  "),
        std::string("\n40 / 40 页  "), std::string("完成\n"),
        "书籍目录：" + (m_books / "shelfvol7").string() + "\n",
        std::string("已下载：47 / 47 个文件\n"),
        "阅读文件：" + (m_books / "shelfvol7/index.html").string() + "\n",
        // The served pages are random bytes after a JPEG start: none can go into a PDF.
        std::string("未放入 PDF：pages/1.jpg（"),
        std::string("未生成 book.pdf：没有可放入的页面\n"), std::string("用时 ")}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " in\n" << out;
    at = found + expected.size();
  }
  EXPECT_EQ(out.find("失败"), std::string::npos);
  EXPECT_NE(out.find("，平均 ", at), std::string::npos) << out;  // the average speed
}

TEST_F(CliTest, OneConnectionAndSixteenGiveTheSameBook) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  for (const char* connections : {"1", "16"}) {
    TempDir books;
    std::string out;
    EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", books.Path().string(),
                   "-j", connections, "-q"},
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "");  // quiet
    for (const std::string& name : m_names) {
      EXPECT_EQ(ReadFileBytes(books / ("shelfvol7/" + name)),
                ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
          << connections << ' ' << name;
    }
  }
  std::string out;
  EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-j", "17"}, &out), 2);
}

TEST_F(CliTest, SeveralBooksComeOneAfterAnotherAndTheWorstOutcomeIsTheExitCode) {
  fs::create_directories(m_served / "shelf/vol8");
  fs::copy(m_served / "shelf/vol7", m_served / "shelf/vol8", fs::copy_options::recursive);
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const fs::path list = m_books / "books.txt";
  WriteFileBytes(list, "# two books and a line that names none\n" + server.BaseUrl() +
                           "shelf/vol8/1/Default.html\n\n  http://127.0.0.1:9/too/short  \n");
  std::string out;
  EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-i", list.string(), "-C",
                 m_books.Path().string()},
                &out),
            2)
      << out;
  for (const char* book : {"shelfvol7/", "shelfvol8/"}) {
    EXPECT_EQ(ReadFileBytes(m_books / (book + m_names.back())),
              ReadFileBytes(m_served / ("shelf/vol7/1/" + m_names.back())))
        << book;
  }
  EXPECT_EQ(Run({"-i", (m_books / "missing.txt").string()}, &out), 2);
}

TEST_F(CliTest, CtrlCMidPageExitsWith130AndTheRerunResumesThatPage) {
  // The files of the book, each answered on a connection of its own; pages/2.jpg stops
  // halfway unless asked for the rest with a range.
  std::map<std::string, std::string> files;
  for (const std::string& name : m_names) {
    files["/shelf/vol7/1/" + name] = ReadFileText(m_served / ("shelf/vol7/1/" + name));
  }
  const std::string stalled = "/shelf/vol7/1/pages/2.jpg";
  const std::size_t half = files[stalled].size() / 2;
  ScriptedServer server([&](const std::string& request) {
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    const std::string& body = files[target];
    const std::string close = "Connection: close\r\n";
    if (target == stalled && request.find("Range: bytes=") == std::string::npos) {
      return ScriptedServer::Script{
          ScriptedServer::Send("HTTP/1.1 200 OK\r\n" + close + "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, half)),
          ScriptedServer::Pause(std::chrono::seconds(60))};
    }
    if (target == stalled) {
      return ScriptedServer::Script{
          ScriptedServer::Send("HTTP/1.1 206 Partial Content\r\n" + close +
                               "Content-Range: bytes " + std::to_string(half) + "-" +
                               std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                               "\r\nContent-Length: " + std::to_string(body.size() - half) +
                               "\r\n\r\n" + body.substr(half)),
          ScriptedServer::Close()};
    }
    return ScriptedServer::Script{
        ScriptedServer::Send("HTTP/1.1 200 OK\r\n" + close +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
        ScriptedServer::Close()};
  });
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  const fs::path partial = m_books / "shelfvol7/pages/2.jpg.tmp";
  {
    TempDir logs;
    ChildProcess cli({BF_CLI_PATH, address, "-C", m_books.Path().string()}, logs / "out");
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(WaitFor([&] {
      std::error_code ec;
      return fs::file_size(partial, ec) == half;
    }));
    // Every other page has arrived or is on its way; only the stalled one is left.
    cli.Signal(SIGINT);
    int code = -1;
    ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(5)));
    EXPECT_EQ(code, 130);
    const std::string out = ReadFileText(logs / "out");
    EXPECT_NE(out.find("已中止"), std::string::npos) << out;
    EXPECT_NE(out.find("已下载："), std::string::npos) << out;
  }
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(m_books / "shelfvol7/pages/2.jpg"));

  std::string out;
  EXPECT_EQ(Run({address, "-C", m_books.Path().string()}, &out), 0) << out;
  for (const std::string& name : m_names) {
    EXPECT_EQ(ReadFileBytes(m_books / ("shelfvol7/" + name)),
              ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
        << name;
  }
  bool resumed = false;
  for (int i = 0; i < server.Connections(); ++i) {
    const std::string request = server.Received(i);
    resumed = resumed ||
              (request.find("GET " + stalled + " HTTP/1.1\r\n") == 0 &&
               request.find("Range: bytes=" + std::to_string(half) + "-\r\n") != std::string::npos);
  }
  EXPECT_TRUE(resumed);
}

// On a terminal 34 columns wide: the progress line is cut to fit and redrawn in place, never
// wrapped into a line per redraw; Ctrl-C leaves it and puts the summary on lines of its own,
// counting the whole book: what arrived of all its files and what was not fetched.
TEST_F(CliTest, OnANarrowTerminalCtrlCLeavesOneSummaryWithTheWholeBooksCounts) {
  const std::unique_ptr<ScriptedServer> server = StallingServer();
  const fs::path partial = m_books / "shelfvol7/pages/2.jpg.tmp";
  // One connection: the start page, the fixed files and page 1 arrive, page 2 stalls halfway,
  // and pages 3 to 40 are never asked for.
  TerminalProcess cli({BF_CLI_PATH, server->BaseUrl() + "shelf/vol7/1/Default.html", "-C",
                       m_books.Path().string(), "-j", "1"},
                      34);
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(partial, ec) > 0 && cli.Output().find(" / 40 页") != std::string::npos;
  }));
  cli.Type("\x03");
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(5)));
  EXPECT_EQ(code, 130);
  const std::vector<std::string> lines = ScreenLines(cli.Output());
  std::string screen;
  for (const std::string& line : lines) screen += line + "\n";
  // Every line the program drew itself fits in 33 columns (Chinese characters take two).
  for (const std::string& line : lines) {
    if (line.find(" / 40 页") == std::string::npos) continue;
    int columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      // A Chinese character (three bytes from E0 on) takes two columns, ASCII one.
      if (c >= 0xE0) {
        columns += 2;
      } else if (c < 0x80) {
        columns += 1;
      }
    }
    EXPECT_LE(columns, 33) << line;
  }
  // The progress line stands once, Ctrl-C's echo after it; the summary starts below.
  std::size_t progress = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" / 40 页") == std::string::npos) continue;
    ++progress;
    ASSERT_LT(i + 1, lines.size()) << screen;
    EXPECT_EQ(lines[i + 1].rfind("书籍目录：", 0), 0u) << screen;
  }
  EXPECT_EQ(progress, 1u) << screen;
  const std::size_t fetched = screen.find("\n已下载：8 / 47 个文件\n");
  EXPECT_NE(fetched, std::string::npos) << screen;
  EXPECT_NE(screen.find("\n未下载：39 个文件\n", fetched), std::string::npos) << screen;
  EXPECT_NE(screen.find("\n已中止：未完成的文件留作下次继续\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("失败"), std::string::npos) << screen;
}

// A run stopped while nothing of the book was asked for yet (the scripted manifest never
// answers) says only that it stopped: no empty book folder line, no count of nothing.
TEST_F(CliTest, CtrlCBeforeTheBooksFilesSaysOnlyThatItStopped) {
  ScriptedServer server(ScriptedServer::Script{ScriptedServer::Pause(std::chrono::seconds(60))});
  TempDir logs;
  ChildProcess cli(
      {BF_CLI_PATH, server.BaseUrl() + "iiif/book/manifest.json", "-C", m_books.Path().string()},
      logs / "out");
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(WaitFor([&] { return server.Connections() > 0; }));
  cli.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(5)));
  EXPECT_EQ(code, 130);
  const std::string out = ReadFileText(logs / "out");
  EXPECT_NE(out.find("已中止"), std::string::npos) << out;
  for (const char* never : {"书籍目录", "已下载", "0 / 0"}) {
    EXPECT_EQ(out.find(never), std::string::npos) << never << " in\n" << out;
  }
  EXPECT_TRUE(fs::is_empty(m_books.Path()));
}

// On a wide terminal the last progress line of a finished book stands once; a rerun that
// finds every file current says so, counting what it only checked apart from what came.
TEST_F(CliTest, TheLastProgressLineStandsOnceAndANoOpRerunSaysNothingChanged) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  {
    TerminalProcess cli({BF_CLI_PATH, address, "-C", m_books.Path().string()}, 110);
    int code = -1;
    ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(60)));
    EXPECT_EQ(code, 0);
    const std::vector<std::string> lines = ScreenLines(cli.Output());
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("40 / 40 页", 0) == 0; }),
        1)
        << cli.Output();
  }
  std::string out;
  EXPECT_EQ(Run({address, "-C", m_books.Path().string()}, &out), 0) << out;
  EXPECT_NE(out.find("\n47 个文件均未改变\n"), std::string::npos) << out;
  EXPECT_NE(out.find("，收到 0 B\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("已下载"), std::string::npos) << out;
  // One page changed: it is counted apart from the ones only checked.
  WriteFileBytes(m_served / "shelf/vol7/1/pages/3.jpg", "\xFF\xD8\xFF changed");
  EXPECT_EQ(Run({address, "-C", m_books.Path().string()}, &out), 0) << out;
  EXPECT_NE(out.find("\n已下载：1 / 47 个文件，46 个未改变\n"), std::string::npos) << out;
}

// Into a pipe a line at every tenth of the pages, or with -v one for every page; -v shows each
// request and answer with the headers that matter, cookies masked, and which protocol each
// connection speaks; -vv every header. A failed page is named with its reason.
TEST_F(CliTest, PipesGetALineATenthAndVerboseShowsTheRequestsWithCookiesMasked) {
  fs::remove(m_served / "shelf/vol7/1/pages/7.jpg");
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  auto count = [](const std::string& out, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
    return n;
  };
  const struct {
    const char* verbose;          // empty: none
    std::size_t lowest, highest;  // progress lines
  } cases[] = {{"", 2, 11}, {"-v", 39, 39}, {"-vv", 39, 39}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbose);
    TempDir books;
    std::vector<std::string> arguments = {
        address, "-C", books.Path().string(), "--cookie", "sid=s3cr3t; theme=dark", "--format", ""};
    if (*c.verbose != '\0') arguments.push_back(c.verbose);
    std::string out;
    EXPECT_EQ(Run(arguments, &out), 1) << out;
    const std::size_t progress = count(out, " / 40 页");
    EXPECT_GE(progress, c.lowest) << out;
    EXPECT_LE(progress, c.highest) << out;
    EXPECT_NE(out.find("\n失败：pages/7.jpg（服务器没有提供这个文件（404））\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos) << out;
    const bool verbose = *c.verbose != '\0';
    EXPECT_EQ(out.find("pages/5.jpg  ") != std::string::npos, verbose) << out;
    EXPECT_EQ(
        out.find("\n> GET " + server.BaseUrl() + "shelf/vol7/1/pages/5.jpg\n") != std::string::npos,
        verbose)
        << out;
    EXPECT_EQ(out.find("\n>   Cookie: sid=***; theme=***\n") != std::string::npos, verbose) << out;
    EXPECT_EQ(out.find("\n< HTTP/1.1 404 Not Found  " + server.BaseUrl() +
                       "shelf/vol7/1/pages/7.jpg\n") != std::string::npos,
              verbose)
        << out;
    EXPECT_EQ(out.find("：新连接，HTTP/1.1\n") != std::string::npos, verbose) << out;
    EXPECT_EQ(out.find(">   User-Agent: BookFetch/") != std::string::npos,
              std::string(c.verbose) == "-vv")
        << out;
  }
}

TEST_F(CliTest, NamesEveryFailedFileAndExitsWithOne) {
  fs::remove(m_served / "shelf/vol7/1/pages/7.jpg");
  fs::remove(m_served / "shelf/vol7/1/txt/Lang.txt");
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::string out;
  const int code =
      Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("失败：txt/Lang.txt（服务器没有提供这个文件（404））"), std::string::npos)
      << out;
  EXPECT_NE(out.find("失败：pages/7.jpg（服务器没有提供这个文件（404）） " + server.BaseUrl() +
                     "shelf/vol7/1/pages/7.jpg"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("已下载：45 / 47 个文件"), std::string::npos) << out;
  EXPECT_NE(out.find("未完成：2 个文件下载失败"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n完成\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(m_books / "shelfvol7/pages/8.jpg"));
}

TEST_F(CliTest, AnUnusableAddressExitsWithTwoAndCreatesNothing) {
  for (const std::string& address :
       {std::string("http://127.0.0.1:9/shelf"), std::string("http://127.0.0.1:9/ab/cd/ef/x.html"),
        std::string(""), std::string("http://user:pw@127.0.0.1:9/shelf/vol7/1/Default.html"),
        std::string("x https://127.0.0.1:9/shelf/vol7/1/Default.html")}) {
    std::string out;
    EXPECT_EQ(Run({address, "-C", m_books.Path().string()}, &out), 2) << address << out;
    EXPECT_TRUE(fs::is_empty(m_books.Path())) << address;
  }
  std::string out;
  EXPECT_EQ(Run({}, &out), 2);  // no address
  WriteFileBytes(m_books / "a-file", "x");
  EXPECT_EQ(Run({"http://127.0.0.1:9/a/b/1/x", "-C", (m_books / "a-file").string()}, &out),
            2);  // no folder there
}

// A book folder held by another run, or a file where it should be: exit 1, no request, the
// folder left as it was.
TEST_F(CliTest, ABookFolderThatCannotBeUsedExitsWithOneAndAsksForNothing) {
  ScriptedServer server(ScriptedServer::Script{ScriptedServer::Close()});
  ASSERT_TRUE(server.Started());
  const fs::path folder = m_books / "shelfvol7";
  FileLock otherRun;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a file", [&] { WriteFileBytes(folder, "mine"); }},
      {"in use",
       [&] {
         fs::create_directory(folder);
         WriteFileBytes(folder / "pages.txt", "mine");
         ASSERT_EQ(otherRun.TryLock((folder / ".bookfetch-lock").string()),
                   FileLock::Outcome::kLocked);
       }},
  };
  for (const auto& [what, prepare] : cases) {
    SCOPED_TRACE(what);
    prepare();
    std::string out;
    EXPECT_EQ(
        Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out),
        1)
        << out;
    EXPECT_EQ(server.Connections(), 0);
    const fs::path mine = fs::is_directory(folder) ? folder / "pages.txt" : folder;
    EXPECT_EQ(ReadFileBytes(mine), Bytes({'m', 'i', 'n', 'e'}));
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(m_books.Path()),
                            fs::recursive_directory_iterator()),
              fs::is_directory(folder) ? 3 : 1);
    otherRun.Release();
    fs::remove_all(folder);
  }
}

TEST_F(CliTest, WritesTheChosenReaderFilesAfterTheFetch) {
  for (int i = 1; i <= kPages; ++i) {
    const Bytes jpeg = SolidJpeg({});
    WriteFileBytes(m_served / ("shelf/vol7/1/pages/" + std::to_string(i) + ".jpg"),
                   std::string(jpeg.begin(), jpeg.end()));
  }
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::string out;
  const int code = Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C",
                        m_books.Path().string(), "--format", "cbz,html,pdf"},
                       &out);
  EXPECT_EQ(code, 0) << out;
  for (const char* file : {"index.html", "book.pdf", "book.cbz"}) {
    EXPECT_NE(out.find("阅读文件：" + (m_books / "shelfvol7" / file).string() + "\n"),
              std::string::npos)
        << file << " in\n"
        << out;
  }
  std::string info;
  ASSERT_EQ(RunProgram({"pdfinfo", (m_books / "shelfvol7/book.pdf").string()}, &info), 0);
  EXPECT_NE(info.find("Pages:           40\n"), std::string::npos) << info;
}

TEST_F(CliTest, ReaderOnlyRebuildsTheReaderFilesOfAFetchedFolder) {
  const fs::path folder = m_books / "shelfvol7";
  fs::create_directories(folder / "xml");
  fs::create_directories(folder / "pages");
  // The start page declares GBK: "第七卷".
  WriteFileBytes(folder / "Default.html",
                 "<meta charset=gbk><title>\xB5\xDA\xC6\xDF\xBE\xED</title>");
  WriteFileBytes(folder / "xml/Pages.xml", "pages/1.jpg\npages/2.jpg\npages/3.jpg\n");
  const Bytes jpeg = SolidJpeg({});
  WriteFileBytes(folder / "pages/1.jpg", std::string(jpeg.begin(), jpeg.end()));
  WriteFileBytes(folder / "pages/3.jpg", std::string(jpeg.begin(), jpeg.end()));

  std::string out;
  EXPECT_EQ(Run({"--reader-only", folder.string(), "--format", "html,pdf,cbz"}, &out), 0) << out;
  for (const char* file : {"index.html", "book.pdf", "book.cbz"}) {
    EXPECT_NE(out.find("阅读文件：" + (folder / file).string() + "\n"), std::string::npos) << out;
  }
  EXPECT_NE(out.find("未放入 PDF：pages/2.jpg（文件不存在，没有下载到）\n"), std::string::npos)
      << out;
  EXPECT_NE(ReadFileText(folder / "index.html").find("<title>第七卷</title>"), std::string::npos);
  EXPECT_EQ(ReadFileText(folder / "pages/1.jpg"), std::string(jpeg.begin(), jpeg.end()));
  // Quiet: nothing was written in vain, so nothing is said.
  EXPECT_EQ(Run({"--reader-only", folder.string(), "-q"}, &out), 0) << out;
  EXPECT_EQ(out, "");

  // An empty list writes nothing and leaves the files as they are.
  fs::remove(folder / "book.pdf");
  EXPECT_EQ(Run({"--reader-only", folder.string(), "--format", ""}, &out), 0) << out;
  EXPECT_EQ(out.find("阅读文件"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(folder / "book.pdf"));
}

// Ctrl-C or SIGTERM while book.pdf of a big book is written: the PDF is given up at once, its
// partial file removed, no book.pdf appears, and the exit code names the signal.
// A IIIF book and a flipbook in one run; the IIIF book's reader files say what its manifest
// says, again from the kept manifest with --reader-only; a manifest address that answers no
// manifest exits with 2 and creates nothing.
TEST_F(CliTest, TakesIiifManifestsBesideFlipbooks) {
  const Bytes jpeg = SolidJpeg({});
  std::string canvases;
  for (int i = 1; i <= 3; ++i) {
    const std::string image = "iiif/p" + std::to_string(i) + "/full/max/0/default.jpg";
    fs::create_directories((m_served / image).parent_path());
    WriteFileBytes(m_served / image, std::string(jpeg.begin(), jpeg.end()));
    canvases += std::string(i == 1 ? "" : ",") + R"({"id":"https://example.invalid/c)" +
                std::to_string(i) + R"(","type":"Canvas","label":{"none":["f. )" +
                std::to_string(i) +
                R"(r"]},"items":[{"type":"AnnotationPage","items":[{)"
                R"("type":"Annotation","motivation":"painting","body":{"type":"Image",)"
                R"("id":"IMG)" +
                std::to_string(i) + R"(","service":[{"id":"BASEiiif/p)" + std::to_string(i) +
                R"(","type":"ImageService3","profile":"level1"}]}}]}]})";
  }
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::string manifest =
      R"({"@context":"http://iiif.io/api/presentation/3/context.json","type":"Manifest",)"
      R"("label":{"none":["Codex"]},"viewingDirection":"right-to-left","items":[)" +
      canvases + "]}";
  for (std::size_t at; (at = manifest.find("BASE")) != std::string::npos;) {
    manifest.replace(at, 4, server.BaseUrl());
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string mark = "IMG" + std::to_string(i);
    manifest.replace(manifest.find(mark), mark.size(), server.BaseUrl() + "iiif/x.jpg");
  }
  fs::create_directories(m_served / "iiif/codex");
  fs::create_directories(m_served / "iiif/not");
  WriteFileBytes(m_served / "iiif/codex/manifest.json", manifest);
  WriteFileBytes(m_served / "iiif/not/manifest.json", R"({"type":"Collection"})");

  std::string out;
  EXPECT_EQ(Run({server.BaseUrl() + "iiif/codex/manifest.json",
                 server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string(),
                 "--rate", "200", "--format", "html,pdf,cbz"},
                &out),
            0)
      << out;
  EXPECT_NE(out.find("正在读取书目清单"), std::string::npos) << out;
  const fs::path codex = m_books / "Codex";
  EXPECT_EQ(ReadFileText(codex / "manifest.json"), manifest);
  for (const char* page : {"pages/0001.jpg", "pages/0002.jpg", "pages/0003.jpg"}) {
    EXPECT_EQ(ReadFileText(codex / page), std::string(jpeg.begin(), jpeg.end())) << page;
  }
  EXPECT_TRUE(fs::exists(m_books / "shelfvol7/pages/40.jpg"));
  EXPECT_NE(ReadFileText(codex / "index.html").find("f. 2r"), std::string::npos);
  std::string comicInfo;
  RunProgram({"unzip", "-p", (codex / "book.cbz").string(), "ComicInfo.xml"}, &comicInfo);
  EXPECT_NE(comicInfo.find("<Manga>YesAndRightToLeft</Manga>"), std::string::npos) << comicInfo;

  fs::remove(codex / "index.html");
  EXPECT_EQ(Run({"--reader-only", codex.string()}, &out), 0) << out;
  EXPECT_NE(ReadFileText(codex / "index.html").find("f. 3r"), std::string::npos);

  const auto before = std::distance(fs::directory_iterator(m_books.Path()), {});
  EXPECT_EQ(Run({server.BaseUrl() + "iiif/not/manifest.json", "-C", m_books.Path().string()}, &out),
            2)
      << out;
  EXPECT_NE(out.find("书目清单有误"), std::string::npos) << out;
  EXPECT_EQ(std::distance(fs::directory_iterator(m_books.Path()), {}), before);

  // Pages the book does not have: exit 2, saying how many it has.
  EXPECT_EQ(Run({server.BaseUrl() + "iiif/codex/manifest.json", "-C", m_books.Path().string(),
                 "--pages", "4-"},
                &out),
            2)
      << out;
  EXPECT_NE(out.find("这本书共 3 页"), std::string::npos) << out;
}

TEST_F(CliTest, ReaderOnlyStopsOnASignalWhileThePdfIsWritten) {
  const fs::path folder = m_books / "shelfvol7";
  fs::create_directories(folder / "pages");
  fs::create_directories(folder / "xml");
  WriteFileBytes(folder / "Default.html", "<title>Big</title>");
  // Two hundred pages of a megabyte, all links to one file: seconds of writing.
  SolidJpegOptions o;
  o.padding = 1 << 20;
  const Bytes jpeg = SolidJpeg(o);
  WriteFileBytes(folder / "pages/1.jpg", std::string(jpeg.begin(), jpeg.end()));
  std::string list = "pages/1.jpg\n";
  for (int i = 2; i <= 200; ++i) {
    const std::string name = "pages/" + std::to_string(i) + ".jpg";
    fs::create_hard_link(folder / "pages/1.jpg", folder / name);
    list += name + "\n";
  }
  WriteFileBytes(folder / "xml/Pages.xml", list);

  for (const auto& [signal, exitCode] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(exitCode);
    TempDir logs;
    ChildProcess cli({BF_CLI_PATH, "--reader-only", folder.string()}, logs / "out");
    ASSERT_TRUE(cli.Started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(folder / "book.pdf.tmp"); }));
    cli.Signal(signal);
    int code = -1;
    ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(5)));
    EXPECT_EQ(code, exitCode);
    const std::string out = ReadFileText(logs / "out");
    EXPECT_NE(out.find("已中止：没有写完的阅读文件未保存\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(folder / "book.pdf.tmp"));
    EXPECT_FALSE(fs::exists(folder / "book.pdf"));
    // The viewer page was done before the PDF began.
    EXPECT_NE(out.find("阅读文件：" + (folder / "index.html").string() + "\n"), std::string::npos)
        << out;
  }
}

// Ctrl-C once every page has arrived and book.pdf is being written: the fetch is done, the
// PDF is given up, and the run ends with 130 instead of finishing the PDF and saying 完成.
TEST_F(CliTest, ACtrlCAfterThePagesGivesUpThePdfAndExitsWith130) {
  SolidJpegOptions o;
  o.padding = 1 << 20;
  const Bytes jpeg = SolidJpeg(o);
  const fs::path pages = m_served / "shelf/vol7/1/pages";
  WriteFileBytes(pages / "1.jpg", std::string(jpeg.begin(), jpeg.end()));
  for (int i = 2; i <= kPages; ++i) {
    const fs::path page = pages / (std::to_string(i) + ".jpg");
    fs::remove(page);
    fs::create_hard_link(pages / "1.jpg", page);
  }
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const fs::path folder = m_books / "shelfvol7";
  TempDir logs;
  ChildProcess cli(
      {BF_CLI_PATH, server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()},
      logs / "out");
  ASSERT_TRUE(cli.Started());
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(folder / "book.pdf.tmp"); }, std::chrono::seconds(60)));
  cli.Signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(WaitFor([&] { return cli.Ended(&code); }, std::chrono::seconds(5)));
  EXPECT_EQ(code, 130);
  const std::string out = ReadFileText(logs / "out");
  EXPECT_NE(out.find("已下载：47 / 47 个文件\n"), std::string::npos) << out;
  EXPECT_NE(out.find("已中止：没有写完的阅读文件未保存\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\n完成\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(folder / "book.pdf.tmp"));
  EXPECT_FALSE(fs::exists(folder / "book.pdf"));
  EXPECT_EQ(ReadFileBytes(folder / ("pages/" + std::to_string(kPages) + ".jpg")), jpeg);
}

TEST_F(CliTest, ReaderOptionsAreChecked) {
  const std::string folder = m_books.Path().string();  // no page list in it
  std::string out;
  EXPECT_EQ(Run({"--reader-only", folder}, &out), 2) << out;
  EXPECT_EQ(Run({"--reader-only", folder + "/none"}, &out), 2) << out;
  EXPECT_EQ(Run({"--reader-only", folder, "http://127.0.0.1:9/a/b/1/x"}, &out), 2) << out;
  EXPECT_EQ(Run({"http://127.0.0.1:9/a/b/1/x", "-C", folder, "--format", "html,epub"}, &out), 2)
      << out;
  EXPECT_TRUE(fs::is_empty(m_books.Path()));
}

// Image servers that guard their pages: a Referer and a cookie are needed for every page.
constexpr const char* kGuardedPages =
    "location /shelf/vol7/1/pages/ {\n"
    "  if ($http_referer = \"\") { return 403; }\n"
    "  if ($cookie_sid != \"s1\") { return 403; }\n"
    "}\n";

TEST_F(CliTest, FetchesAnHttpsBookWithTheCookiesAndRefererItsServerWants) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  NginxServer server(m_served.Path(), certs.Serving("server", kGuardedPages));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  ASSERT_EQ(address.rfind("https://127.0.0.1:", 0), 0u);
  const fs::path cookies = m_books / "cookies.txt";
  WriteFileBytes(cookies,
                 "# Netscape HTTP Cookie File\n"
                 "127.0.0.1\tFALSE\t/shelf\tTRUE\t0\tsid\ts1\n"
                 "127.0.0.1\tFALSE\t/\tFALSE\t1000\tsid\texpired\n");
  const fs::path books = m_books / "out";
  fs::create_directories(books);

  std::string out;
  EXPECT_EQ(Run({address, "-C", books.string(), "--load-cookies", cookies.string(), "--user-agent",
                 "BookFetch-Test/1"},
                &out),
            0)
      << out;
  for (const std::string& name : m_names) {
    EXPECT_EQ(ReadFileBytes(books / ("shelfvol7/" + name)),
              ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
        << name;
  }

  // Without the Referer, or without the cookie, the guarded pages are refused.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--referer", "", "--cookie", "sid=s1"},
        std::vector<std::string>{"--cookie", "sid=wrong"}}) {
    TempDir again;
    std::vector<std::string> arguments = {address, "-C", again.Path().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(arguments, &out), 1) << out;
    EXPECT_NE(out.find("失败：pages/1.jpg（服务器没有提供这个文件（403））"), std::string::npos)
        << out;
    EXPECT_NE(out.find("已下载：7 / 47 个文件"), std::string::npos) << out;
  }

  // A value that would start a header line of its own is refused before anything is sent.
  TempDir refused;
  EXPECT_EQ(Run({address, "-C", refused.Path().string(), "--cookie", "a=1\r\nX: 1"}, &out), 2);
  EXPECT_TRUE(fs::is_empty(refused.Path()));
}

// Not trusted, or made out for another name: nothing is written and the output names the
// certificate's problem.
TEST_F(CliTest, AnHttpsBookWhoseCertificateCannotBeTrustedWritesNothing) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  for (const char* certificate : {"server", "other-name"}) {
    NginxServer server(m_served.Path(), certs.Serving(certificate));
    ASSERT_TRUE(server.Started()) << server.ErrorLog();
    // The test CA is trusted only for the certificate made out for another name.
    std::optional<ScopedEnv> trust;
    if (std::string(certificate) == "other-name")
      trust.emplace("SSL_CERT_FILE", certs.Ca().string());
    TempDir books;
    std::string out;
    // Without its start page the address names no book: one message, nothing left behind.
    EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", books.Path().string()},
                  &out, kChildLanguage, true),
              2)
        << out;
    EXPECT_NE(out.find("无法取得书的首页：证书无法验证："), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(books.Path())) << out;
  }
}

// A plain address whose server sends everything to HTTPS fetches the whole book.
TEST_F(CliTest, APlainAddressRedirectedToHttpsFetchesTheWholeBook) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  NginxServer secure(m_served.Path(), certs.Serving("server"));
  ASSERT_TRUE(secure.Started()) << secure.ErrorLog();
  const std::string origin = secure.BaseUrl().substr(0, secure.BaseUrl().size() - 1);
  NginxServer plain(m_served.Path(), {{}, {}, "return 301 " + origin + "$request_uri;\n"});
  ASSERT_TRUE(plain.Started()) << plain.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());

  std::string out;
  EXPECT_EQ(
      Run({plain.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out), 0)
      << out;
  for (const std::string& name : m_names) {
    EXPECT_EQ(ReadFileBytes(m_books / ("shelfvol7/" + name)),
              ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
        << name;
  }
}

// The byte-order mark Notepad writes at the top of a list, the zero-width or no-break space
// a copy brings: the secure address is still read as one, and every request goes over TLS.
TEST_F(CliTest, AnHttpsAddressBehindAnInvisibleCharacterStaysSecure) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  NginxServer server(m_served.Path(), certs.Serving("server", kGuardedPages));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  const fs::path list = m_books / "books.txt";
  WriteFileBytes(list, "\xEF\xBB\xBF# books\r\n\xC2\xA0" + address + "\xC2\xA0\r\n");

  for (const std::vector<std::string>& given :
       {std::vector<std::string>{"-i", list.string()},
        std::vector<std::string>{"\xE2\x80\x8B" + address},
        std::vector<std::string>{"\xEF\xBB\xBF" + address}}) {
    TempDir books;
    std::vector<std::string> arguments = {"-C", books.Path().string(), "--cookie", "sid=s1"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    std::string out;
    EXPECT_EQ(Run(arguments, &out), 0) << given.back() << "\n" << out;
    for (const std::string& name : m_names) {
      EXPECT_EQ(ReadFileBytes(books / ("shelfvol7/" + name)),
                ReadFileBytes(m_served / ("shelf/vol7/1/" + name)))
          << name;
    }
  }
}

// A crafted page list: names that would retitle the terminal, clear it and print a false
// count are refused, never asked for, and shown escaped, quiet or not.
TEST_F(CliTest, ControlCharactersFromThePageListNeverReachTheTerminal) {
  const std::string hostile = "pages/\x1b]0;owned\x07\x1b[2J\x1b[H已下载：10 / 10 个文件.jpg";
  WriteFileBytes(m_served / "shelf/vol7/1/xml/Pages.xml",
                 "<page src=\"pages/1.jpg\"/><page src=\"" + hostile +
                     "\"/><page src=\"pages/\xE2\x80\xAEgpj.exe.jpg\"/>\n");
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  for (const char* quiet : {"-q", "-j1"}) {
    TempDir books;
    std::string out;
    EXPECT_EQ(
        Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", books.Path().string(), quiet},
            &out),
        1)
        << out;
    EXPECT_NE(out.find("失败：pages/\\x1b]0;owned\\x07\\x1b[2J\\x1b[H已下载：10 / 10 个文件.jpg"
                       "（文件名含有控制字符，未下载）\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("失败：pages/\\u202egpj.exe.jpg（文件名含有控制字符，未下载）\n"),
              std::string::npos)
        << out;
    for (const char* raw : {"\x1b", "\x07", "\xE2\x80\xAE"}) {
      EXPECT_EQ(out.find(raw), std::string::npos) << quiet << "\n" << out;
    }
    EXPECT_TRUE(fs::exists(books / "shelfvol7/pages/1.jpg"));
  }
}

// The help names both kinds of address with an example of each, the pace IIIF servers get
// and how to change it, and names each value by its meaning, never by the checks behind it.
TEST_F(CliTest, HelpExplainsTheProgramAndItsExitCodes) {
  for (const auto& [language, exitCodes] :
       {std::pair{kChildLanguage, "退出码"},
        std::pair{std::vector<std::string>{"LANG=en_US.UTF-8"}, "Exit codes"}}) {
    std::string out;
    EXPECT_EQ(Run({"--help"}, &out, language), 0);
    for (const char* part : {"ADDRESS", "-C,--directory DIR", exitCodes, "/1/Default.html",
                             "/manifest.json", "0.8", "--rate N", "-v,--verbose"}) {
      EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
    }
    for (const char* leak : {"TEXT:", "PATH(", "(DIR)", "REQUIRED", "Excludes"}) {
      EXPECT_EQ(out.find(leak), std::string::npos) << leak << " in\n" << out;
    }
  }
}

// The first mistakes people make get one clear line each: an address without its scheme, a
// folder instead of a start page (looked at once, and said what it is), a start page that is not
// there (nothing is made, no page is asked for), a wrong option. Exit 2 every time.
TEST_F(CliTest, FirstMistakesAreToldPlainly) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> says;
  } cases[] = {
      {{"www.example.com/shelf/vol7/1/Default.html"},
       {"缺少开头的 http:// 或 https://，请加上", "/1/Default.html", "manifest.json"}},
      {{server.BaseUrl() + "shelf/vol7/"},
       {"无法打开这个网页：服务器没有提供这个文件（403）", "翻页书的首页（http://",
        "IIIF 书目清单"}},
      {{server.BaseUrl() + "shelf/vol9/1/Default.html"},
       {"无法取得书的首页：服务器没有提供这个文件（404）", "可用的地址有两种"}},
      {{"--bogus", server.BaseUrl() + "shelf/vol7/1/Default.html"}, {"不认识的参数：--bogus"}},
      {{"--rate"}, {"这个选项缺少值：--rate", "--help"}},
      {{"-j", "17", server.BaseUrl() + "shelf/vol7/1/Default.html"}, {"1 到 16", "17"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> arguments = {"-C", m_books.Path().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string out;
    EXPECT_EQ(Run(arguments, &out, kChildLanguage, true), 2) << out;
    for (const std::string& said : c.says) {
      EXPECT_NE(out.find(said), std::string::npos) << said << " in\n" << out;
    }
    // Nothing was made, no page asked for, no file named as failed.
    EXPECT_TRUE(fs::is_empty(m_books.Path())) << out;
    for (const char* never : {"正在整合图片", "失败：", "已下载"}) {
      EXPECT_EQ(out.find(never), std::string::npos) << never << " in\n" << out;
    }
  }
}

// The locale chooses the language of everything the program says, its help included; the
// C locale (the other tests') keeps Chinese.
TEST_F(CliTest, SpeaksTheLanguageTheLocaleChooses) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const struct {
    std::vector<std::string> language;
    bool english;
    std::vector<std::string> says;  // in this order
    const char* help;
  } cases[] = {
      {{"LANG=en_US.UTF-8"},
       true,
       {"Creating folders\n", "Downloading the book's files\n", "\n40 of 40 pages  ", "Done\n",
        "Book folder: ", "Downloaded: 47 / 47 files\n",
        "Reader file: ", "Left out of the PDF: pages/1.jpg (",
        "Not written: book.pdf: no page to put in\n", " received, "},
       "Downloads online e-books"},
      {{"LANG=zh_CN.UTF-8"},
       false,
       {"正在创建文件目录\n", "正在获取所需文件\n", "完成\n", "书籍目录：",
        "已下载：47 / 47 个文件\n", "阅读文件：", "未生成 book.pdf：没有可放入的页面\n", "用时 "},
       "把在线电子书下载到本地的书籍目录"},
      {{"LANGUAGE=fr:en", "LC_ALL=zh_CN.UTF-8", "LANG=C"},
       true,
       {"Downloaded: 47 / 47 files\n"},
       "Downloads online"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.front());
    TempDir books;
    std::string out;
    EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", books.Path().string()},
                  &out, c.language),
              0)
        << out;
    std::size_t at = 0;
    for (const std::string& expected : c.says) {
      const std::size_t found = out.find(expected, at);
      ASSERT_NE(found, std::string::npos) << expected << " in\n" << out;
      at = found + expected.size();
    }
    std::string help;
    EXPECT_EQ(Run({"--help"}, &help, c.language), 0);
    EXPECT_NE(help.find(c.help), std::string::npos) << help;
    if (c.english) {
      // No Chinese character (U+4E00..U+9FFF: lead bytes E4..E9) anywhere.
      for (const std::string& text : {out, help}) {
        EXPECT_EQ(text.find_first_of("\xE4\xE5\xE6\xE7\xE8\xE9"), std::string::npos) << text;
      }
    } else {
      // The whole help in Chinese: every option's words, and the parser's own.
      for (const char* words : {"用法", "选项", "显示这份说明", "只用 HTTP/1.1", "退出码"}) {
        EXPECT_NE(help.find(words), std::string::npos) << words << " in\n" << help;
      }
      for (const char* english : {"Usage", "OPTIONS", "Print this help", "speak HTTP/1.1"}) {
        EXPECT_EQ(help.find(english), std::string::npos) << english << " in\n" << help;
      }
    }
  }
}

// Files past --max-file-size are abandoned and named; --low-speed takes two numbers.
TEST_F(CliTest, FileSizeAndSpeedLimitsComeFromTheCommandLine) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  std::string out;
  EXPECT_EQ(Run({address, "-C", m_books.Path().string(), "--max-file-size", "100000", "--low-speed",
                 "1", "5"},
                &out),
            1)
      << out;
  // Every fifth page is 150000 bytes and more.
  EXPECT_NE(out.find("失败：pages/5.jpg（文件太大）"), std::string::npos) << out;
  EXPECT_NE(out.find("已下载：39 / 47 个文件"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(m_books / "shelfvol7/pages/5.jpg"));
  EXPECT_FALSE(fs::exists(m_books / "shelfvol7/pages/5.jpg.tmp"));
  EXPECT_EQ(Run({address, "-C", m_books.Path().string(), "--low-speed", "1"}, &out), 2) << out;
}

// A size or speed limit out of range is refused before anything is asked, in one line that
// says what is accepted; sizes may carry K, M or G.
TEST_F(CliTest, LimitsOutOfRangeAreRefusedWithTheRangeInWords) {
  struct Case {
    std::vector<std::string> option;
    const char* says;
  };
  const Case refused[] = {
      {{"--low-speed", "1024", "0"}, "1 到 3600"},
      {{"--low-speed", "1024", "10000000000"}, "1 到 3600"},
      {{"--low-speed", "1024", "-5"}, "1 到 3600"},
      {{"--low-speed", "3G", "30"}, "0 0"},
      {{"--low-speed", "1x", "30"}, "0 0"},
      {{"--max-file-size", "99999999999999999999"}, "2G"},
      {{"--max-file-size", "abc"}, "512M"},
      {{"--max-file-size", "0"}, "1 字节到 2G"},
      {{"--max-file-size", "3G"}, "2G"},
      {{"--max-file-size", ""}, "2G"},
      {{"--rate", "0"}, "大于 0"},
      {{"--rate", "-2"}, "大于 0"},
      {{"--rate", "abc"}, "大于 0"},
      {{"--rate", "1.5x"}, "大于 0"},
      {{"--rate", "nan"}, "大于 0"},
      {{"--rate", "inf"}, "大于 0"},
      {{"--rate", "1e999"}, "大于 0"},
      {{"--rate", ""}, "大于 0"},
      {{"--size", "0"}, "1 到 65500"},
      {{"--size", "65501"}, "1 到 65500"},
      {{"--size", "maximum"}, "max"},
      {{"--pages", "0-3"}, "1-20,35,40-"},
      {{"--pages", "1,,2"}, "1-20,35,40-"},
      {{"--pages", ""}, "1-20,35,40-"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> argv = {"sh",
                                     "-c",
                                     "exec \"$0\" \"$@\" 2>&1",
                                     BF_CLI_PATH,
                                     "http://127.0.0.1:9/a/b/1/x",
                                     "-C",
                                     m_books.Path().string()};
    argv.insert(argv.end(), c.option.begin(), c.option.end());
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out), 2) << c.option[1] << '\n' << out;
    EXPECT_EQ(out.find(c.option[0]), 0u) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_LT(out.size(), 200u) << out;
  }
  EXPECT_TRUE(fs::is_empty(m_books.Path()));

  // The suffixes count in 1024s: a 1500-byte file passes 1K and fits 2K. (The start page is
  // small: without it there is no book.)
  ScriptedServer server([](const std::string& request) {
    const std::size_t size = AsksFor(request, "Default.html") ? 100 : 1500;
    return ScriptedServer::Script{
        ScriptedServer::Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                             "\r\nConnection: close\r\n\r\n" + std::string(size, 'x')),
        ScriptedServer::Close()};
  });
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  for (const char* size : {"1K", "2k"}) {
    TempDir books;
    std::string out;
    // The limits before the address: --low-speed takes its two values and no more.
    EXPECT_EQ(Run({"--max-file-size", size, "--low-speed", "0", "0", address, "-C",
                   books.Path().string(), "--format", ""},
                  &out),
              1)
        << out;
    EXPECT_EQ(out.find("（文件太大）") != std::string::npos, std::string(size) == "1K") << out;
  }
}

// Both programs answer --version without a display: name, version, libraries (Qt where linked).
TEST_F(CliTest, VersionNamesTheProgramAndItsLibraries) {
  struct Case {
    const char* path;
    const char* name;
    std::vector<const char*> libraries;
  };
  const Case cases[] = {
      {BF_CLI_PATH,
       "bookfetch-cli",
       {"OpenSSL ", "nghttp2 ", "libidn2 ", "PCRE2 ", "qpdf "}},
      {BF_WINDOW_PATH,
       "bookfetch",
       {"OpenSSL ", "nghttp2 ", "libidn2 ", "PCRE2 ", "qpdf ", "Qt 6."}},
  };
  for (const Case& c : cases) {
    for (const char* flag : {"--version", "-V"}) {
      SCOPED_TRACE(std::string(c.name) + " " + flag);
      std::string out;
      EXPECT_EQ(RunProgram({c.path, flag}, &out), 0);
      EXPECT_EQ(out.rfind(std::string(c.name) + " (BookFetch) ", 0), 0u) << out;
      for (const char* library : c.libraries) {
        EXPECT_NE(out.find(library), std::string::npos) << library << " in " << out;
      }
      if (std::string(c.name) == "bookfetch-cli") {
        EXPECT_EQ(out.find("Qt "), std::string::npos) << out;
      }
    }
  }
}

// Every request says who asks: BookFetch by default, another name when told, none when told
// none (a resumed file's request too, which had a name of its own before).
TEST_F(CliTest, EveryRequestCarriesTheUserAgentAskedFor) {
  std::mutex mutex;
  std::vector<std::string> requests;
  ScriptedServer server([&](const std::string& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    // The start page, then nothing.
    return ScriptedServer::Script{
        ScriptedServer::Send(AsksFor(request, "Default.html")
                                 ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage"
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
        ScriptedServer::Close()};
  });
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  struct Case {
    std::vector<std::string> arguments;
    std::string line;  // empty: no User-Agent line at all
  };
  const Case cases[] = {
      {{}, "User-Agent: BookFetch/"},
      {{"--user-agent", "Reader/2"}, "User-Agent: Reader/2\r\n"},
      {{"--user-agent", ""}, ""},
      {{"--user-agent="}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "default" : c.arguments[0]);
    TempDir books;
    // A partial file: its request is a resume's, with a layout of its own.
    fs::create_directories(books / "shelfvol7/js");
    WriteFileBytes(books / "shelfvol7/js/PopUpWin.js.tmp", "<html>");
    {
      std::lock_guard lock(mutex);
      requests.clear();
    }
    std::vector<std::string> arguments = {address, "-C", books.Path().string(), "--format", ""};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string out;
    EXPECT_EQ(Run(arguments, &out), 1) << out;
    std::lock_guard lock(mutex);
    ASSERT_GE(requests.size(), 7u);
    bool sawResume = false;
    for (const std::string& request : requests) {
      sawResume = sawResume || request.find("Range: bytes=6-") != std::string::npos;
      if (c.line.empty()) {
        EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
      } else {
        EXPECT_NE(request.find(c.line), std::string::npos) << request;
      }
    }
    EXPECT_TRUE(sawResume);
  }
}

// -C makes the folder (and its parents) when missing (a file there is refused: see the
// unusable addresses). "--format=" is the option with an empty value, as "--format ''" is.
TEST_F(CliTest, TheDirectoryIsMadeAndAnEmptyFormatMeansNone) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const fs::path folder = m_books / "new/deeper";
  std::string out;
  EXPECT_EQ(Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "--format=", "-C", folder.string(),
                 "-q"},
                &out),
            0)
      << out;
  EXPECT_TRUE(fs::exists(folder / "shelfvol7/pages/40.jpg"));
  EXPECT_FALSE(fs::exists(folder / "shelfvol7/index.html"));
}

// --resolve reaches a named host at the address given, as curl's does: a flipbook served
// under a name; then an Internet Archive book page, whose manifest comes from a stand-in for
// the Archive's image server (its certificate checked against the name). That server must
// listen on 443, the port the Archive's address names: where a test may not, that part is
// skipped.
TEST_F(CliTest, ResolveReachesANamedHostAndAnArchiveBookPageGivesItsBook) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string port = std::to_string(server.Port());
  const fs::path named = m_books / "named";
  std::string out;
  EXPECT_EQ(Run({"http://books.test:" + port + "/shelf/vol7/1/Default.html", "--resolve",
                 "books.test:" + port + ":127.0.0.1", "-C", named.string(), "--format="},
                &out),
            0)
      << out;
  EXPECT_EQ(ReadFileBytes(named / "shelfvol7/pages/40.jpg"),
            ReadFileBytes(m_served / "shelf/vol7/1/pages/40.jpg"));
  EXPECT_EQ(Run({"--resolve", "books.test:80:books.test", "http://books.test/1/Default.html"}, &out,
                kChildLanguage, true),
            2);
  EXPECT_NE(out.find("--resolve"), std::string::npos) << out;

  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  const std::string image = "https://iiif.archive.org/shelf/vol7/1/pages/";
  fs::create_directories(m_served / "iiif/3/book_0042");
  WriteFileBytes(
      m_served / "iiif/3/book_0042/manifest.json",
      R"({"@context":"http://iiif.io/api/presentation/3/context.json","type":"Manifest",)"
      R"("id":"https://iiif.archive.org/iiif/3/book_0042/manifest.json",)"
      R"("label":{"none":["Archive Book"]},"items":[)"
      R"({"id":"https://iiif.archive.org/c1","type":"Canvas","items":[{"type":"AnnotationPage",)"
      R"("items":[{"type":"Annotation","motivation":"painting","body":{"id":")" +
          image +
          R"(1.jpg","type":"Image"}}]}]},)"
          R"({"id":"https://iiif.archive.org/c2","type":"Canvas","items":[{"type":"AnnotationPage",)"
          R"("items":[{"type":"Annotation","motivation":"painting","body":{"id":")" +
          image + R"(2.jpg","type":"Image"}}]}]}]})");
  NginxOptions options = certs.Serving("archive");
  options.port = 443;
  NginxServer archive(m_served.Path(), options);
  if (!archive.Started()) GTEST_SKIP() << "127.0.0.1:443 cannot be listened on here";
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());
  const fs::path books = m_books / "archive";
  EXPECT_EQ(Run({"https://archive.org/details/book_0042/page/n3/mode/2up", "--resolve",
                 "iiif.archive.org:443:127.0.0.1", "--rate", "50", "-C", books.string()},
                &out),
            0)
      << out;
  EXPECT_EQ(ReadFileBytes(books / "Archive Book/pages/0002.jpg"),
            ReadFileBytes(m_served / "shelf/vol7/1/pages/2.jpg"));
  EXPECT_TRUE(fs::exists(books / "Archive Book/index.html"));
}

TEST_F(CliTest, TheRateSpacesTheRequestsToTheServer) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  ScriptedServer server([&](const std::string& request) {
    {
      std::lock_guard lock(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    // The start page, then nothing.
    return ScriptedServer::Script{
        ScriptedServer::Send(
            AsksFor(request, "Default.html")
                ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npage"
                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n"),
        ScriptedServer::Close()};
  });
  const std::string address = server.BaseUrl() + "shelf/vol7/1/Default.html";
  for (const auto& [rate, spacing] : {std::pair{"12.5", std::chrono::milliseconds(80)},
                                      std::pair{"2e1", std::chrono::milliseconds(50)}}) {
    SCOPED_TRACE(rate);
    {
      std::lock_guard lock(mutex);
      arrivals.clear();
    }
    TempDir books;
    std::string out;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({address, "-C", books.Path().string(), "--rate", rate, "--format", ""}, &out), 1)
        << out;
    std::lock_guard lock(mutex);
    ASSERT_GE(arrivals.size(), 3u);
    std::sort(arrivals.begin(), arrivals.end());
    // Late is possible on a busy machine, early never; and no two requests come together (a
    // whole spacing of slack for one late arrival).
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      EXPECT_GE(arrivals[i] - began, spacing * static_cast<int>(i) - std::chrono::milliseconds(1))
          << i;
      if (i >= 2) {
        EXPECT_GE(arrivals[i] - arrivals[i - 2], spacing) << i;
      }
    }
  }
}

// A subfolder of the book folder that is a link elsewhere is never written through.
TEST_F(CliTest, APagesFolderThatIsALinkElsewhereIsNotWrittenThrough) {
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const fs::path elsewhere = m_books / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(m_books / "shelfvol7");
  fs::create_directory_symlink(elsewhere, m_books / "shelfvol7/pages");
  std::string out;
  EXPECT_EQ(
      Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out), 1)
      << out;
  EXPECT_NE(out.find("失败：pages/1.jpg（文件夹是符号链接，未写入）"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A server that asked for fewer requests is said once for each lowering, on a line of its own
// above the progress line (which comes back below it); -q says nothing of it.
TEST(CliObserverTest, ALoweredPaceIsSaidOnALineOfItsOwn) {
  const ScopedTextLanguage chinese(Language::kChinese);
  FetchProgress progress;
  progress.pages = 10;
  progress.pagesDone = 1;
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    std::ostringstream out;
    CliConsole console(out, terminal, [] { return 80; });
    CliObserver observer(console, false, false);
    observer.Progress(progress);
    observer.PaceLowered("https://127.0.0.1:443", 0.4);
    const std::string said = "服务器要求放慢，现在每秒 0.4 个请求\n";
    const std::size_t at = out.str().find(said);
    ASSERT_NE(at, std::string::npos) << out.str();
    EXPECT_TRUE(at == 0 || out.str()[at - 1] == '\n' || out.str()[at - 1] == 'K') << out.str();
    if (terminal) {
      EXPECT_NE(out.str().find("1 / 10 页", at), std::string::npos) << out.str();
    }
  }
  std::ostringstream quiet;
  CliConsole console(quiet, true, [] { return 80; });
  CliObserver silent(console, true, false);
  silent.PaceLowered("https://127.0.0.1:443", 0.4);
  EXPECT_TRUE(quiet.str().empty());
}

}  // namespace

}  // namespace bf

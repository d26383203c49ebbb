// bookfetch-cli end to end against nginx serving a generated book.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

constexpr int kPages = 40;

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

  int Run(const std::vector<std::string>& arguments, std::string* out) {
    std::vector<std::string> argv = {BF_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, out);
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
  // Nothing else but the validators for the next run: no partial file is left.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(m_books.Path())) {
    files += entry.is_regular_file() && entry.path().filename() != ".bookfetch-state";
  }
  EXPECT_EQ(files, m_names.size());

  // Status texts in order, a plain line per page as it finishes (not a terminal), the
  // summary.
  std::size_t at = 0;
  for (const std::string& expected :
       {std::string("正在创建文件目录\n"), std::string("正在获取所需文件\n"),
        std::string("正在整合图片，请等待...\n"), std::string("[1/40] pages/"),
        std::string("[40/40] pages/"), std::string("完成\n"),
        "书籍目录：" + (m_books / "shelfvol7").string() + "\n",
        std::string("已下载：47 / 47 个文件\n")}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " in\n" << out;
    at = found + expected.size();
  }
  EXPECT_EQ(out.find("失败"), std::string::npos);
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

TEST_F(CliTest, NamesEveryFailedFileAndExitsWithOne) {
  fs::remove(m_served / "shelf/vol7/1/pages/7.jpg");
  fs::remove(m_served / "shelf/vol7/1/txt/Lang.txt");
  NginxServer server(m_served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  std::string out;
  const int code =
      Run({server.BaseUrl() + "shelf/vol7/1/Default.html", "-C", m_books.Path().string()}, &out);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("失败：txt/Lang.txt（服务器没有提供这个文件）"), std::string::npos) << out;
  EXPECT_NE(out.find("失败：pages/7.jpg（服务器没有提供这个文件） " + server.BaseUrl() +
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
        std::string("")}) {
    std::string out;
    EXPECT_EQ(Run({address, "-C", m_books.Path().string()}, &out), 2) << address << out;
    EXPECT_TRUE(fs::is_empty(m_books.Path())) << address;
  }
  std::string out;
  EXPECT_EQ(Run({}, &out), 2);                                                    // no address
  EXPECT_EQ(Run({"http://127.0.0.1:9/a/b/1/x", "-C", "/no/such/dir"}, &out), 2);  // no folder
}

TEST_F(CliTest, HelpExplainsTheProgramAndItsExitCodes) {
  std::string out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("ADDRESS"), std::string::npos) << out;
  EXPECT_NE(out.find("-C"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit codes"), std::string::npos) << out;
}

}  // namespace

}  // namespace bf

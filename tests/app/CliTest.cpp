// bookfetch-cli end to end against nginx serving a generated book.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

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

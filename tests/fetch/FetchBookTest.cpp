// The fetch procedure with no front end: an observer that logs, and a window's event loop or
// none.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "book/PageRange.h"
#include "fetch/EventLoop.h"
#include "fetch/FetchBook.h"
#include "fetch/FetchObserver.h"
#include "fetch/ReaderFiles.h"
#include "fetch/Texts.h"
#include "tests/support/BookFixture.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/TempDir.h"

namespace bf {

namespace {

class LogObserver : public FetchObserver {
 public:
  explicit LogObserver(std::vector<std::string>& log) : m_log(log) {}
  void SetStatus(const Text& text) override { m_log.push_back("status " + text); }
  void PageDone(const PageOutcome& page) override {
    m_log.push_back("page " + std::to_string(page.done) + "/" + std::to_string(page.count) + " " +
                    page.name + (page.fetched ? "" : " failed"));
  }
  void ShowMessage(const Text& text, const Text& title, int flags) override {
    m_log.push_back("message " + title + ": " + text + " " + std::to_string(flags));
  }

 private:
  std::vector<std::string>& m_log;
};

// A window's loop that turns nothing: it waits for wakes and logs its pause.
class LogLoop : public EventLoop {
 public:
  explicit LogLoop(std::vector<std::string>& log) : m_log(log) {}
  void Await(const std::function<bool()>& pump) override {
    ++awaits;
    while (!pump()) {
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_woken; });
      m_woken = false;
    }
  }
  void Wake() override {
    {
      std::lock_guard lock(m_mutex);
      m_woken = true;
    }
    m_wake.notify_one();
  }
  void Pause(int milliseconds) override { m_log.push_back("pause " + std::to_string(milliseconds)); }

  int awaits = 0;

 private:
  std::vector<std::string>& m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_woken = false;
};

class FetchBookTest : public ::testing::Test {
 protected:
  FetchBookTest() {
    m_book = ServeBook(m_server, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg\npages/1.jpg\n",
                       {"pages/1.jpg", "pages/2.jpg"});
    m_settings.bookRoot = m_root.Path().string();
  }

  RecordingServer m_server;
  TestBook m_book;
  TempDir m_root;
  FetchSettings m_settings;
  std::vector<std::string> m_log;
};

// As the command line runs it: the address as given, no pause, the message left to the report.
TEST_F(FetchBookTest, WithoutAWindowItWaitsOnItsOwnThreadAndNeverPauses) {
  LogObserver observer(m_log);
  const FetchReport report = FetchBook(Text(" ") + m_book.Address(m_server) + "\n", m_settings, observer);

  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.filesFetched, 9);  // a name listed twice is fetched once
  std::vector<std::string> expected = {m_book.folder + "Default.html"};
  for (const std::string& name : kFixedNames) expected.push_back(m_book.folder + name);
  // Six connections: the files of a stage come in any order, but the pages only after it.
  std::vector<std::string> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 9u);
  std::sort(requests.begin(), requests.begin() + 7);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 7), expected);
  EXPECT_EQ(ReadFileText(m_root / "shelfvol7/pages/2.jpg"), m_book.files.at("pages/2.jpg"));
  ASSERT_EQ(m_log.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(m_log.begin(), m_log.begin() + 3),
            (std::vector<std::string>{"status 正在创建文件目录", "status 正在获取所需文件",
                                      "status 正在整合图片，请等待..."}));
  EXPECT_EQ(m_log[5], "status 完成");
  // What came, then where.
  EXPECT_EQ(m_log[6].rfind("message 恭喜: 下载完成\n2 / 2 页，", 0), 0u) << m_log[6];
  EXPECT_NE(m_log[6].find("\n书保存在："), std::string::npos) << m_log[6];
}

// A window lends its loop: the pause lets it turn, and the waits and the reader files run on it.
TEST_F(FetchBookTest, AWindowsLoopPausesAndServesEveryWait) {
  LogObserver observer(m_log);
  LogLoop loop(m_log);
  m_settings.reader = kDefaultReaderFormats;

  const FetchReport report = FetchBook(m_book.Address(m_server), m_settings, observer, &loop);

  EXPECT_TRUE(report.Complete());
  ASSERT_TRUE(report.reader.has_value());
  ASSERT_GE(m_log.size(), 3u);
  EXPECT_EQ(m_log[0], "status 正在创建文件目录");
  EXPECT_EQ(m_log[1], "pause 1500");
  EXPECT_EQ(m_log[2], "status 正在获取所需文件");
  // The lock, the start page, the rest of the first stage, the pages and the reader files.
  EXPECT_EQ(loop.awaits, 5);
}

// An address that names no book is said through the observer; nothing is made. Its shape
// says nothing, so the page it names is asked for once, to see what it shows.
TEST_F(FetchBookTest, AnAddressThatNamesNoBookIsSaidAndNothingHappens) {
  LogObserver observer(m_log);
  LogLoop loop(m_log);
  const FetchReport report = FetchBook(m_server.Origin() + "/shelf", m_settings, observer, &loop);

  EXPECT_TRUE(report.addressUnusable);
  EXPECT_EQ(m_log,
            (std::vector<std::string>{"status 正在查看网页…", "status 网页地址有误",
                                      "message 网页地址有误: " + report.addressProblem + " 48"}));
  EXPECT_EQ(report.addressProblem.rfind("无法打开这个网页：服务器没有提供这个文件（404）\n", 0), 0u)
      << report.addressProblem;
  EXPECT_EQ(m_server.Requests(), std::vector<std::string>{"/shelf"});
  EXPECT_TRUE(std::filesystem::is_empty(m_root.Path()));
}

// Without a page list there are no pages to say are coming: the run goes from the fixed files
// to its end.
TEST_F(FetchBookTest, NoPageListNoWordOfPages) {
  RecordingServer server;
  for (const std::string& name : {std::string("Default.html"), kFixedNames[0], kFixedNames[1]}) {
    server.Serve("/shelf/vol8/1/" + name, "file " + name);
  }
  LogObserver observer(m_log);
  const FetchReport report =
      FetchBook(server.Origin() + "/shelf/vol8/1/Default.html", m_settings, observer);
  EXPECT_FALSE(report.Complete());
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "status 正在整合图片，请等待..."), 0)
      << m_log[2];
  EXPECT_EQ(m_log[2].rfind("status 未完成", 0), 0u) << m_log[2];
}

// A book folder says which book it holds: a flipbook from another server whose address gives
// the same folder name goes beside it; the same book, however its address is written, goes on
// in its own.
TEST_F(FetchBookTest, AnotherBooksFolderOfTheSameNameIsLeftAlone) {
  struct Case {
    std::string markedAddress;
    std::string folder;
  };
  const std::string base = m_server.Origin() + "/shelf/vol7/1/";
  std::string shouted = base;
  shouted.replace(0, 4, "HTTP");
  const Case cases[] = {
      {"http://127.0.0.2:1/shelf/vol7/1/", "shelfvol7 (2)"},
      {base, "shelfvol7"},
      {shouted, "shelfvol7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markedAddress);
    std::filesystem::remove_all(m_root.Path());
    std::filesystem::create_directories(m_root / "shelfvol7");
    WriteFileBytes(m_root / "shelfvol7/.bookfetch-book",
                   "bookfetch-book 1\naddress\t" + c.markedAddress + "\n");
    LogObserver observer(m_log);
    const FetchReport report = FetchBook(m_book.Address(m_server), m_settings, observer);
    EXPECT_TRUE(report.Complete());
    EXPECT_EQ(std::filesystem::path(report.bookFolder).filename().string(), c.folder);
    EXPECT_TRUE(ReadFileText(m_root / c.folder / "pages/2.jpg") == m_book.files.at("pages/2.jpg"));
  }
}

// --pages for a flipbook: the start page, the fixed files and the page list come, then only the
// pages named by their place in the list; the reader files hold what the folder has. A range
// past the list's end names no page: the run ends there, saying so.
TEST_F(FetchBookTest, APageRangeFetchesTheBooksFilesAndThePagesItNames) {
  LogObserver observer(m_log);
  m_settings.reader = kDefaultReaderFormats;
  m_settings.pages = ParsePageRange("2");
  const FetchReport report = FetchBook(m_book.Address(m_server), m_settings, observer);
  EXPECT_TRUE(report.Complete());
  EXPECT_EQ(report.filesFetched, 8);
  const std::vector<std::string> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests.back(), m_book.folder + "pages/2.jpg");
  EXPECT_FALSE(std::filesystem::exists(m_root / "shelfvol7/pages/1.jpg"));
  // Its page is no JPEG a PDF takes; the pages not fetched are no missing pages.
  ASSERT_TRUE(report.reader);
  ASSERT_EQ(report.reader->leftOutOfPdf.size(), 1u);
  EXPECT_EQ(report.reader->leftOutOfPdf[0].name, "pages/2.jpg");

  m_settings.pages = ParsePageRange("4-");
  const FetchReport past = FetchBook(m_book.Address(m_server), m_settings, observer);
  EXPECT_EQ(past.rangeProblem, texts::PageRangeProblemText(PageRangeProblem::kNoPage, "", 3));
  EXPECT_FALSE(past.Complete());
  EXPECT_EQ(m_server.Requests().size(), 15u);  // the book's own files again, no page
}

// A start page that is not there means the address names no book: nothing else is asked for,
// the folders made for it go again, and the message says why and which addresses work. A
// folder that held something before stays as it was.
TEST_F(FetchBookTest, AStartPageThatIsNotThereNamesNoBookAndLeavesNothing) {
  const std::string address = m_server.Origin() + "/shelf/vol9/1/Default.html";
  for (const bool heldBefore : {false, true}) {
    SCOPED_TRACE(heldBefore);
    m_log.clear();
    const std::size_t asked = m_server.Requests().size();
    if (heldBefore) {
      std::filesystem::create_directories(m_root / "shelfvol9");
      WriteFileBytes(m_root / "shelfvol9/notes.txt", "mine");
    }
    LogObserver observer(m_log);
    const FetchReport report = FetchBook(address, m_settings, observer);
    EXPECT_TRUE(report.addressUnusable);
    EXPECT_EQ(report.addressProblem.rfind("无法取得书的首页：服务器没有提供这个文件（404）\n", 0),
              0u)
        << report.addressProblem;
    EXPECT_EQ(m_server.Requests().size(), asked + 1);
    ASSERT_GE(m_log.size(), 2u);
    EXPECT_EQ(m_log[m_log.size() - 2], "status 网页地址有误");
    EXPECT_EQ(m_log.back(), "message 网页地址有误: " + report.addressProblem + " 48");
    EXPECT_EQ(std::find(m_log.begin(), m_log.end(), "status 正在整合图片，请等待..."), m_log.end());
    if (heldBefore) {
      EXPECT_EQ(ReadFileText(m_root / "shelfvol9/notes.txt"), "mine");
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(m_root.Path()));
    }
  }
}

}  // namespace

}  // namespace bf

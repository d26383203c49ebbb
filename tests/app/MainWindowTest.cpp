#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/BookRoot.h"
#include "app/ProgramLifetime.h"
#include "app/window/MainWindow.h"
#include "tests/app/ExitScenarios.h"
#include "tests/reader/SolidJpeg.h"
#include "tests/support/BookFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/ScopedTextLanguage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowControls.h"

namespace bf {

namespace fs = std::filesystem;

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

// Watches the window on every pass of the event loop, as a user would: notes each new
// status text and closes each message box with its OK button, noting what it said.
class Watcher {
 public:
  struct Box {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    qsizetype buttons;
    std::vector<QString> buttonTexts;  // in the order they were added, OK first
    QString defaultButton;
    Qt::WindowModality modality;
    QString start;  // what Start read behind the box
  };

  explicit Watcher(const MainWindow& window)
      : m_status(Control<QLabel>(window, "标签2")), m_start(Control<QPushButton>(window, "按钮1")) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(0);
  }

  std::vector<QString> statuses;
  std::vector<Box> boxes;
  std::function<void(const QString&)> onStatus;
  QString clickOnBox;  // the text of the button to click; empty: OK

 private:
  void Poll() {
    const QString status = m_status->text();
    if (statuses.empty() || statuses.back() != status) {
      statuses.push_back(status);
      if (onStatus) onStatus(status);
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Box seen{box->text(), box->windowTitle(),    box->icon(),    box->buttons().size(), {},
               {},          box->windowModality(), m_start->text()};
      QAbstractButton* click = box->button(QMessageBox::Ok);
      for (QAbstractButton* button : box->buttons()) {
        seen.buttonTexts.push_back(button->text());
        if (button->text() == clickOnBox) click = button;
      }
      if (box->defaultButton() != nullptr) seen.defaultButton = box->defaultButton()->text();
      boxes.push_back(seen);
      click->click();
    }
  }

  QLabel* m_status;
  QPushButton* m_start;
  QTimer m_timer;
};

// Takes the file: URLs the program asks the desktop to open, instead of the browser.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "Open"); }
  ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
  std::vector<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = fs::current_path();
    CreateGlobalObjects();
  }
  void TearDown() override {
    DestroyGlobalObjects();
    fs::current_path(m_previous);
  }

 private:
  fs::path m_previous;
};

// Where a control is in the window's client area, whatever widget holds it.
QRect PlaceInWindow(const QWidget& window, const QWidget& control) {
  return QRect(control.mapTo(&window, QPoint(0, 0)), control.size());
}

const char* const kControlNames[] = {"分组框1", "标签1", "编辑框1", "按钮1",
                                     "标签3",   "标签2", "按钮2",   "进度条1"};

TEST_F(MainWindowTest, ShowsTheControlsWithTheirTextsPlacesAndSizes) {
  MainWindow window;
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.pos(), QPoint(50, 50));
  EXPECT_EQ(window.size(), QSize(549, 208));

  struct Case {
    const char* name;
    const char* className;
    QRect geometry;
    const char* text;
  };
  const Case cases[] = {
      {"分组框1", "QGroupBox", {8, 16, 528, 152}, ""},
      {"标签1", "QLabel", {16, 40, 72, 40}, "网页地址："},
      {"编辑框1", "QLineEdit", {96, 40, 320, 40}, ""},
      {"按钮1", "QPushButton", {440, 40, 80, 40}, "开始"},
      {"标签3", "QLabel", {16, 104, 72, 40}, "当前状态："},
      {"标签2", "QLabel", {96, 104, 320, 40}, "完成"},
      {"按钮2", "QPushButton", {440, 104, 80, 40}, "退出"},
      {"进度条1", "QProgressBar", {8, 176, 528, 24}, ""},
  };
  for (const Case& c : cases) {
    QWidget* widget = Control<QWidget>(window, c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->parentWidget(), &window) << c.name;  // places are in the client area
    EXPECT_STREQ(widget->metaObject()->className(), c.className);
    EXPECT_EQ(PlaceInWindow(window, *widget), c.geometry) << c.name;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget)) text = box->title();
    EXPECT_EQ(text, Q(c.text)) << c.name;
    EXPECT_TRUE(widget->isVisible()) << c.name;
  }
}

// Wider, the address box, the status line and the bar take the room and the buttons keep to
// the right edge; narrower, the window stops where every control is whole; taller it does not
// get.
TEST_F(MainWindowTest, ResizingKeepsEveryControlWholeAndInside) {
  for (const Language language : {Language::kChinese, Language::kEnglish}) {
    const ScopedTextLanguage words(language);
    MainWindow window;
    window.show();
    QApplication::processEvents();
    const struct {
      QSize asked;
      int width;  // what the window takes
    } cases[] = {{{900, 208}, 900}, {{900, 400}, 900}, {{200, 100}, window.minimumWidth()}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.asked.width());
      window.resize(c.asked);
      QApplication::processEvents();
      EXPECT_EQ(window.size(), QSize(c.width, 208));
      const int extra = c.width - 549;
      EXPECT_EQ(PlaceInWindow(window, *Control<QWidget>(window, "编辑框1")),
                QRect(96, 40, 320 + extra, 40));
      EXPECT_EQ(PlaceInWindow(window, *Control<QWidget>(window, "按钮1")),
                QRect(440 + extra, 40, 80, 40));
      EXPECT_EQ(PlaceInWindow(window, *Control<QWidget>(window, "按钮2")),
                QRect(440 + extra, 104, 80, 40));
      EXPECT_EQ(PlaceInWindow(window, *Control<QWidget>(window, "进度条1")),
                QRect(8, 176, 528 + extra, 24));
      for (const char* name : kControlNames) {
        const QRect place = PlaceInWindow(window, *Control<QWidget>(window, name));
        EXPECT_TRUE(window.rect().contains(place)) << name;
      }
      // Captions and button texts whole.
      for (const char* name : {"标签1", "标签3"}) {
        auto* caption = Control<QLabel>(window, name);
        EXPECT_LE(QFontMetrics(caption->font()).horizontalAdvance(caption->text()),
                  caption->width());
      }
      for (const char* name : {"按钮1", "按钮2"}) {
        auto* button = Control<QPushButton>(window, name);
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 12,
                  button->width());
      }
    }
    // The smallest still leaves the address box room for an address.
    EXPECT_GE(Control<QWidget>(window, "编辑框1")->width(), 200);
    EXPECT_LT(window.minimumWidth(), 549);
  }
}

// In English the same controls at the same places, with English captions that fit them.
TEST_F(MainWindowTest, ShowsEnglishCaptionsThatFitTheirControls) {
  const ScopedTextLanguage english(Language::kEnglish);
  MainWindow window;
  window.show();
  EXPECT_EQ(window.windowTitle(), Q("BookFetch"));
  const struct {
    const char* name;
    const char* text;
    int margin;  // a button's frame around its text
  } cases[] = {
      {"标签1", "Address:", 0}, {"按钮1", "Start", 12}, {"标签3", "Status:", 0},
      {"标签2", "Done", 0},     {"按钮2", "Exit", 12},
  };
  for (const auto& c : cases) {
    QWidget* widget = Control<QWidget>(window, c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    EXPECT_EQ(text, Q(c.text)) << c.name;
    EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(text) + c.margin,
              widget->width())
        << c.name;
  }
}

TEST_F(MainWindowTest, StartedElsewhereItFetchesBesideTheProgramAndSaysSo) {
  TempDir programFolder;
  TempDir elsewhere;
  fs::current_path(elsewhere.Path());
  // What start-up does before it shows the window.
  MakeProgramFolderCurrent(programFolder.Path().string());
  MainWindow window(ChooseBookRoot(".", (programFolder / "Downloads").string()));
  window.show();

  RecordingServer server;
  const TestBook book = ServeBook(server, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg",
                                  {"pages/1.jpg", "pages/2.jpg"});
  QTest::keyClicks(Control<QLineEdit>(window, "编辑框1"),
                   QString::fromStdString(book.Address(server)));
  Watcher watcher(window);

  QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);

  std::vector<QString> statuses = watcher.statuses;
  while (!statuses.empty() && statuses.front() == Q("完成")) statuses.erase(statuses.begin());
  // The reader files of two pages may be written between two polls.
  std::erase(statuses, Q("正在生成离线阅读文件..."));
  EXPECT_EQ(statuses, (std::vector<QString>{Q("正在创建文件目录"), Q("正在获取所需文件"),
                                            Q("正在整合图片，请等待..."), Q("完成")}));
  ASSERT_EQ(watcher.boxes.size(), 1u);
  // The viewer is written beside the book and the message says where; the served pages
  // are no real JPEGs, so the PDF's notes follow.
  const std::string folder = (programFolder / "shelfvol7").string();
  // What happened: the pages, their size and the time, then where to read the book.
  const QStringList lines = watcher.boxes[0].text.split('\n');
  ASSERT_GE(lines.size(), 3) << watcher.boxes[0].text.toStdString();
  EXPECT_EQ(lines[0], Q("下载完成"));
  EXPECT_TRUE(
      QRegularExpression(Q("^2 / 2 页，[0-9.]+ KB，用时 [0-9.]+ 秒$")).match(lines[1]).hasMatch())
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], Q(("可离线阅读：" + folder + "/index.html").c_str()));
  EXPECT_TRUE(fs::is_regular_file(programFolder / "shelfvol7/index.html"));
  EXPECT_EQ(watcher.boxes[0].title, Q("恭喜"));
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(watcher.boxes[0].buttonTexts, (std::vector<QString>{Q("确定"), Q("打开书"), Q("打开文件夹")}));
  EXPECT_EQ(watcher.boxes[0].defaultButton, Q("确定"));
  EXPECT_EQ(watcher.boxes[0].modality, Qt::ApplicationModal);
  EXPECT_EQ(watcher.boxes[0].start, Q("开始"));  // the fetch is over behind the message

  for (const auto& [name, body] : book.files) {
    const fs::path saved = programFolder / ("shelfvol7/" + name);
    EXPECT_EQ(ReadFileBytes(saved), TextToBytes(body)) << name;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
  EXPECT_FALSE(fs::exists(programFolder / "Downloads"));
}

TEST_F(MainWindowTest, TheFinishedMessageOpensTheBookOrItsFolderAndOkOnlyCloses) {
  TempDir folder;
  fs::current_path(folder.Path());
  RecordingServer server;
  const TestBook book = ServeBook(server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  MainWindow window;
  window.show();
  Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(book.Address(server)));
  OpenedUrls opened;
  const QString bookFolder = QString::fromStdString((folder / "shelfvol7").string());
  struct Case {
    const char* button;
    QString opens;  // empty: nothing
  };
  const Case cases[] = {
      {"打开书", bookFolder + "/index.html"},
      {"打开文件夹", bookFolder},
      {"确定", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    opened.urls.clear();
    Watcher watcher(window);
    watcher.clickOnBox = Q(c.button);
    QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    if (c.opens.isEmpty()) {
      EXPECT_TRUE(opened.urls.empty());
    } else {
      ASSERT_EQ(opened.urls.size(), 1u);
      EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(c.opens));
    }
  }
}

TEST_F(MainWindowTest, ADroppedLinkReplacesTheAddress) {
  MainWindow window;
  window.show();
  auto* edit = Control<QLineEdit>(window, "编辑框1");
  struct Case {
    const char* name;
    std::function<void(QMimeData&)> fill;
    const char* address;
  };
  const Case cases[] = {
      {"a link from a browser",
       [](QMimeData& data) { data.setUrls({QUrl("http://host/shelf/b/1/Default.html")}); },
       "http://host/shelf/b/1/Default.html"},
      {"selected text, blanks and a second line",
       [](QMimeData& data) { data.setText("  \n http://host/a/1/Default.html \nmore"); },
       "http://host/a/1/Default.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit->setText("old");
    QMimeData data;
    c.fill(data);
    const QPointF onTheBox = QPointF(edit->geometry().center());
    QDragEnterEvent enter(onTheBox.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(onTheBox, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    EXPECT_EQ(edit->text(), Q(c.address));
  }
  // Nothing to take: the address stays.
  QMimeData empty;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  EXPECT_EQ(edit->text(), Q("http://host/a/1/Default.html"));
}

TEST_F(MainWindowTest, FetchesAnHttpsBookAsItFetchesAPlainOne) {
  TestCertificates certs;
  ASSERT_TRUE(certs.Made());
  TempDir served;
  TempDir folder;
  fs::current_path(folder.Path());
  RecordingServer unused;
  const TestBook book = ServeBook(unused, "/shelf/vol7/1/", "pages/1.jpg\npages/2.jpg",
                                  {"pages/1.jpg", "pages/2.jpg"});
  for (const auto& [name, body] : book.files) {
    const fs::path path = served / ("shelf/vol7/1/" + name);
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, body);
  }
  NginxServer server(served.Path(), certs.Serving("server"));
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  ScopedEnv trust("SSL_CERT_FILE", certs.Ca().string());

  MainWindow window;
  window.show();
  // Pasted with the byte-order mark and no-break space a copy can bring: still the secure
  // address, every file over TLS.
  const QString address = QString::fromStdString(server.BaseUrl() + "shelf/vol7/1/Default.html");
  Control<QLineEdit>(window, "编辑框1")->setText(QChar(0xFEFF) + address + QChar(0x00A0));
  Watcher watcher(window);
  QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);

  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_TRUE(watcher.boxes[0].text.startsWith(Q("下载完成\n2 / 2 页，")))
      << watcher.boxes[0].text.toStdString();
  EXPECT_EQ(watcher.statuses.back(), Q("完成"));
  for (const auto& [name, body] : book.files) {
    EXPECT_EQ(ReadFileBytes(folder / ("shelfvol7/" + name)), TextToBytes(body)) << name;
  }
}

// Enter in the address box starts a fetch; Start then reads 停止 and stops it within a second:
// no message, the status says so, the window stays and what came stays for the next run.
TEST_F(MainWindowTest, EnterStartsAFetchAndStartStopsItKeepingWhatCame) {
  TempDir folder;
  const fs::path home = fs::current_path();
  fs::current_path(folder.Path());
  // Page 2 sends half its body, then nothing for a minute.
  const std::string page = "\xFF\xD8\xFF" + std::string(19997, 'p');
  ScriptedServer server([&](const std::string& request) {
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    const std::string body = target.ends_with("Pages.xml")
                                 ? std::string("pages/1.jpg\npages/2.jpg\n")
                             : target.ends_with(".jpg") ? page
                                                        : "file " + target;
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    if (target.ends_with("/2.jpg")) {
      return ScriptedServer::Script{ScriptedServer::Send(head + body.substr(0, 10000)),
                                    ScriptedServer::Pause(std::chrono::seconds(60))};
    }
    return ScriptedServer::Script{ScriptedServer::Send(head + body), ScriptedServer::Close()};
  });
  MainWindow window;
  window.show();
  auto* start = Control<QPushButton>(window, "按钮1");
  auto* edit = Control<QLineEdit>(window, "编辑框1");
  edit->setText(QString::fromStdString(server.BaseUrl() + "shelf/vol7/1/Default.html"));
  Watcher watcher(window);
  QString duringFetch;
  std::chrono::steady_clock::time_point stopped;
  watcher.onStatus = [&](const QString& status) {
    if (status != Q("正在整合图片，请等待...")) return;
    duringFetch = start->text();
    // Once page 2 is half there, Stop.
    QTimer::singleShot(0, [&] {
      WaitFor([] {
        std::error_code ec;
        return fs::file_size("shelfvol7/pages/2.jpg.tmp", ec) == 10000;
      });
      stopped = std::chrono::steady_clock::now();
      QTest::mouseClick(start, Qt::LeftButton);
    });
  };

  QTest::keyClick(edit, Qt::Key_Return);

  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
  EXPECT_EQ(duringFetch, Q("停止"));
  EXPECT_EQ(start->text(), Q("开始"));
  EXPECT_EQ(Control<QLabel>(window, "标签2")->text(), Q("已停止"));
  // The bar keeps what came, without a speed or a time left.
  EXPECT_TRUE(Control<QProgressBar>(window, "进度条1")->format().startsWith(Q("1 / 2 页  ")))
      << Control<QProgressBar>(window, "进度条1")->format().toStdString();
  EXPECT_FALSE(Control<QProgressBar>(window, "进度条1")->format().contains(Q("/s")));
  EXPECT_TRUE(watcher.boxes.empty());
  EXPECT_FALSE(window.Fetching());
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(ReadFileText("shelfvol7/pages/1.jpg"), page);
  EXPECT_EQ(ReadFileText("shelfvol7/pages/2.jpg.tmp"), page.substr(0, 10000));
  EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg"));
  fs::current_path(home);
}

// The message at the end says what happened: the pages that came of all, the failed ones
// named; a rerun that found every file current says nothing changed. In both languages, under
// one title per event.
TEST_F(MainWindowTest, TheEndMessageCountsThePagesAndSaysWhenNothingChanged) {
  TempDir served;
  for (const char* name :
       {"Default.html", "js/AC_RunActiveContent.js", "js/PopUpWin.js", "swf/Magazine.swf",
        "swf/Pages.swf", "txt/Lang.txt", "pages/1.jpg", "pages/3.jpg"}) {
    fs::create_directories((served / "shelf/vol7/1" / name).parent_path());
    WriteFileBytes(served / "shelf/vol7/1" / name, std::string("\xFF\xD8\xFF ") + name);
  }
  fs::create_directories(served / "shelf/vol7/1/xml");
  WriteFileBytes(served / "shelf/vol7/1/xml/Pages.xml", "pages/1.jpg\npages/2.jpg\npages/3.jpg\n");
  NginxServer server(served.Path());
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const QString address = QString::fromStdString(server.BaseUrl() + "shelf/vol7/1/Default.html");
  const struct {
    Language language;
    const char* title;
    const char* pages;
    const char* failed;
    const char* doneTitle;
    const char* unchanged;
  } cases[] = {
      {Language::kChinese, "下载未完成", "2 / 3 页，1 页失败，",
       "pages/2.jpg（服务器没有提供这个文件（404））", "恭喜", "10 个文件均未改变"},
      {Language::kEnglish, "Download incomplete", "2 of 3 pages, 1 failed, ",
       "pages/2.jpg (The server did not provide this file (404))", "Congratulations",
       "all 10 files up to date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const ScopedTextLanguage words(c.language);
    TempDir folder;
    const fs::path home = fs::current_path();
    fs::current_path(folder.Path());
    MainWindow window;
    window.show();
    Control<QLineEdit>(window, "编辑框1")->setText(address);
    {
      Watcher watcher(window);
      QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);
      ASSERT_EQ(watcher.boxes.size(), 1u);
      EXPECT_EQ(watcher.boxes[0].title, Q(c.title));
      EXPECT_TRUE(watcher.boxes[0].text.startsWith(Q(c.pages)))
          << watcher.boxes[0].text.toStdString();
      EXPECT_TRUE(watcher.boxes[0].text.contains(Q(c.failed)))
          << watcher.boxes[0].text.toStdString();
    }

    // The missing page arrives; then a rerun finds everything current.
    WriteFileBytes(served / "shelf/vol7/1/pages/2.jpg", "\xFF\xD8\xFF 2");
    for (const char* expected : {"", c.unchanged}) {
      Watcher again(window);
      QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);
      ASSERT_EQ(again.boxes.size(), 1u);
      EXPECT_EQ(again.boxes[0].title, Q(c.doneTitle));
      const QStringList lines = again.boxes[0].text.split('\n');
      ASSERT_GE(lines.size(), 2);
      if (*expected != '\0') {
        EXPECT_EQ(lines[1], Q(expected));
      } else {
        EXPECT_FALSE(lines[1].contains(Q(c.unchanged))) << lines[1].toStdString();
      }
    }
    fs::remove(served / "shelf/vol7/1/pages/2.jpg");
    fs::current_path(home);
  }
}

// Open Book and Open Folder say so when the system has nothing to open them with (the offscreen
// platform opens no file).
TEST_F(MainWindowTest, OpeningWhatTheSystemCannotOpenIsSaid) {
  TempDir folder;
  const fs::path home = fs::current_path();
  fs::current_path(folder.Path());
  RecordingServer server;
  const TestBook book = ServeBook(server, "/shelf/vol7/1/", "pages/1.jpg", {"pages/1.jpg"});
  MainWindow window;
  window.show();
  Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(book.Address(server)));
  Watcher watcher(window);
  watcher.clickOnBox = Q("打开文件夹");
  QTest::mouseClick(Control<QPushButton>(window, "按钮1"), Qt::LeftButton);
  ASSERT_EQ(watcher.boxes.size(), 2u);
  EXPECT_EQ(watcher.boxes[1].title, Q("无法打开"));
  EXPECT_EQ(watcher.boxes[1].text, Q(("系统无法打开：" + (folder / "shelfvol7").string()).c_str()));
  fs::current_path(home);
}

TEST_F(MainWindowTest, ExitEndsTheProgramWithCodeZero) {
  EXPECT_EQ(RunExitScenarioInChild("window-exit"), 0);
}

TEST_F(MainWindowTest, ExitOrCloseDuringAStalledDownloadEndsTheProgramAtOnce) {
  const fs::path home = fs::current_path();
  for (const char* scenario :
       {"window-exit-during-stalled-fetch", "window-close-during-stalled-fetch"}) {
    SCOPED_TRACE(scenario);
    TempDir folder;
    fs::current_path(folder.Path());
    // Page 2 sends half its body and then nothing, for longer than the receive wait.
    const std::string page = "\xFF\xD8\xFF" + std::string(19997, 'p');
    ScriptedServer server([&](const std::string& request) {
      const std::string target = request.substr(4, request.find(' ', 4) - 4);
      const std::string body = target.ends_with("Pages.xml")
                                   ? std::string("pages/1.jpg\npages/2.jpg\npages/3.jpg\n")
                               : target.ends_with(".jpg") ? page
                                                          : "file " + target;
      // One answer per connection.
      const std::string head =
          "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n";
      if (target.ends_with("/2.jpg")) {
        return ScriptedServer::Script{ScriptedServer::Send(head + body.substr(0, 10000)),
                                      ScriptedServer::Pause(std::chrono::seconds(60))};
      }
      return ScriptedServer::Script{ScriptedServer::Send(head + body), ScriptedServer::Close()};
    });
    const auto started = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(
        RunExitScenarioInChild(scenario, server.BaseUrl() + "shelf/vol7/1/Default.html", &out), 0);
    // Far less than the 15 s a stalled receive would otherwise hold the program.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_NE(out.find("2 / 3 页"), std::string::npos) << out;
    EXPECT_EQ(server.Connections(), 10);  // one fetch: a connection per file, none twice
    EXPECT_EQ(ReadFileText("shelfvol7/pages/1.jpg"), page);
    EXPECT_EQ(ReadFileText("shelfvol7/pages/3.jpg"), page);
    // Nothing half-written has a final name; what came waits for the next run.
    EXPECT_FALSE(fs::exists("shelfvol7/pages/2.jpg"));
    EXPECT_EQ(ReadFileText("shelfvol7/pages/2.jpg.tmp"), page.substr(0, 10000));
    fs::current_path(home);  // before the folder goes
  }
}

// Exit while book.pdf of a big book is written: the PDF is given up, its partial file removed,
// no message comes up and the program ends with code 0.
TEST_F(MainWindowTest, ExitWhileTheReaderFilesAreWrittenEndsWithoutThem) {
  const fs::path home = fs::current_path();
  TempDir folder;
  fs::current_path(folder.Path());
  // Twenty pages of a megabyte: the PDF takes a good while longer than the watch's look.
  SolidJpegOptions o;
  o.padding = 1 << 20;
  const Bytes jpeg = SolidJpeg(o);
  const std::string page(jpeg.begin(), jpeg.end());
  std::string list;
  for (int i = 1; i <= 20; ++i) list += "pages/" + std::to_string(i) + ".jpg\n";
  ScriptedServer server([&](const std::string& request) {
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    const std::string body = target.ends_with("Pages.xml") ? list
                             : target.ends_with(".jpg")    ? page
                                                           : "file " + target;
    return ScriptedServer::Script{
        ScriptedServer::Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body),
        ScriptedServer::Close()};
  });
  std::string out;
  EXPECT_EQ(RunExitScenarioInChild("window-exit-while-reader-files-are-written",
                                   server.BaseUrl() + "shelf/vol7/1/Default.html", &out),
            0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFileText("shelfvol7/pages/20.jpg"), page);
  EXPECT_FALSE(fs::exists("shelfvol7/book.pdf"));
  for (const auto& entry : fs::directory_iterator("shelfvol7")) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
  fs::current_path(home);
}

TEST_F(MainWindowTest, ExitWhileAnotherRunHoldsTheBookEndsWithoutAMessage) {
  const fs::path home = fs::current_path();
  TempDir folder;
  fs::current_path(folder.Path());
  std::string out;
  // Nothing is asked of this address before the book folder is held.
  EXPECT_EQ(RunExitScenarioInChild("window-exit-while-book-in-use",
                                   "http://127.0.0.1:9/shelf/vol7/1/Default.html", &out),
            0);
  EXPECT_EQ(out, "");
  fs::current_path(home);
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheEventLoopWithCodeZero) {
  MainWindow window;
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.close(); });
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace

}  // namespace bf

#include "MainWindowTest.moc"

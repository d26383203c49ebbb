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
#include <QPushButton>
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
  };

  explicit Watcher(const MainWindow& window) : m_status(Control<QLabel>(window, "标签2")) {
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
      Box seen{box->text(), box->windowTitle(), box->icon(), box->buttons().size(), {}, {},
               box->windowModality()};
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

TEST_F(MainWindowTest, ShowsTheControlsWithTheirTextsPlacesAndSizes) {
  MainWindow window;
  window.show();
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
  };
  for (const Case& c : cases) {
    QWidget* widget = Control<QWidget>(window, c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->parentWidget(), &window) << c.name;  // places are in the client area
    EXPECT_STREQ(widget->metaObject()->className(), c.className);
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget)) text = box->title();
    EXPECT_EQ(text, Q(c.text)) << c.name;
    EXPECT_TRUE(widget->isVisible()) << c.name;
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
  EXPECT_TRUE(watcher.boxes[0].text.startsWith(
      Q(("下载完成\n可离线阅读：" + folder + "/index.html\n").c_str())))
      << watcher.boxes[0].text.toStdString();
  EXPECT_TRUE(fs::is_regular_file(programFolder / "shelfvol7/index.html"));
  EXPECT_EQ(watcher.boxes[0].title, Q("恭喜"));
  EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(watcher.boxes[0].buttonTexts, (std::vector<QString>{Q("确定"), Q("打开书"), Q("打开文件夹")}));
  EXPECT_EQ(watcher.boxes[0].defaultButton, Q("确定"));
  EXPECT_EQ(watcher.boxes[0].modality, Qt::ApplicationModal);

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
  EXPECT_TRUE(watcher.boxes[0].text.startsWith(Q("下载完成\n可离线阅读："))) << watcher.boxes[0].text.toStdString();
  EXPECT_EQ(watcher.statuses.back(), Q("完成"));
  for (const auto& [name, body] : book.files) {
    EXPECT_EQ(ReadFileBytes(folder / ("shelfvol7/" + name)), TextToBytes(body)) << name;
  }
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

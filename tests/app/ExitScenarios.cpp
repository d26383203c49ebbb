#include "tests/app/ExitScenarios.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/ProgramLifetime.h"
#include "app/window/MainWindow.h"
#include "base/FileLock.h"
#include "classic/BookFetch.h"
#include "classic/GlobalSockets.h"
#include "fetch/Texts.h"
#include "net/SocketLibrary.h"
#include "tests/classic/FakeWindow.h"
#include "tests/support/NginxServer.h"
#include "tests/support/WindowControls.h"

namespace bf {

namespace {}  // namespace

int RunExitScenario(const std::string& name, const std::string& address) {
  StartProgram();
  if (name == "fetch-exit-after-first-page") {
    FakeWindow window(address);
    // Event point 3 comes after the first page image.
    window.onEvents = [](int point) {
      if (point == 3) EndProgram(0);
    };
    RunBookFetch(window);
  } else if (name == "window-exit") {
    MainWindow window;
    Control<QPushButton>(window, "按钮2")->click();
  } else if (name == "window-exit-during-stalled-fetch" ||
             name == "window-close-during-stalled-fetch") {
    MainWindow window;
    window.show();
    Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(address));
    // The user presses Exit (or closes the window) once every page but a stalled one has
    // arrived; the window must still be handling clicks then. What the progress bar said
    // goes to the test.
    QProgressBar* progress = Control<QProgressBar>(window, "进度条1");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (progress->maximum() > 1 && progress->value() == progress->maximum() - 1) {
        std::printf("%s\n", progress->text().toStdString().c_str());
        std::fflush(stdout);
        if (name.starts_with("window-close")) {
          window.close();
        } else {
          Control<QPushButton>(window, "按钮2")->click();
        }
      }
    });
    watch.start(10);
    Control<QPushButton>(window, "按钮1")->click();
  } else if (name == "window-exit-while-reader-files-are-written") {
    // Every page has arrived; the user presses Exit as soon as the status line says the
    // reader files are being written. Any message box is reported to the test and closed.
    MainWindow window;
    window.show();
    Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(address));
    QLabel* status = Control<QLabel>(window, "标签2");
    bool pressed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::printf("message: %s\n", box->text().toStdString().c_str());
        std::fflush(stdout);
        box->button(QMessageBox::Ok)->click();
      }
      if (!pressed && status->text() == QString::fromUtf8(texts::kWritingReader.Get())) {
        pressed = true;
        Control<QPushButton>(window, "按钮2")->click();
      }
    });
    watch.start(5);
    Control<QPushButton>(window, "按钮1")->click();
  } else if (name == "window-exit-while-book-in-use") {
    // Another run holds the book, so the fetch waits for it; the user presses Exit during
    // that wait (after the 1.5 s pause, well before the 3 s wait ends). Any message box that
    // comes up is reported to the test and closed.
    std::filesystem::create_directory("shelfvol7");
    FileLock otherRun;
    if (otherRun.TryLock("shelfvol7/.bookfetch-lock") != FileLock::Outcome::kLocked) return 3;
    MainWindow window;
    window.show();
    Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(address));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        std::printf("message: %s\n", box->text().toStdString().c_str());
        std::fflush(stdout);
        box->button(QMessageBox::Ok)->click();
      }
    });
    watch.start(10);
    QTimer::singleShot(2200, [&] { Control<QPushButton>(window, "按钮2")->click(); });
    Control<QPushButton>(window, "按钮1")->click();
  }
  return kScenarioNotEnded;
}

int RunExitScenarioInChild(const std::string& name, const std::string& address, std::string* out) {
  return RunProgram({"/proc/self/exe", "--exit-scenario", name, address}, out);
}

}  // namespace bf

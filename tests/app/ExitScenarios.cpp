#include "tests/app/ExitScenarios.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "app/BookFetch.h"
#include "app/ProgramLifetime.h"
#include "app/window/MainWindow.h"
#include "net/GlobalSockets.h"
#include "net/SocketLibrary.h"
#include "tests/app/FakeWindow.h"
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
  } else if (name == "window-exit-during-fetch") {
    MainWindow window;
    Control<QLineEdit>(window, "编辑框1")->setText(QString::fromStdString(address));
    // The user presses Exit while the first page image is on its way: the click is handled
    // at the event point after it.
    QLabel* status = Control<QLabel>(window, "标签2");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (status->text() == QString::fromUtf8("正在整合图片，请等待...")) {
        Control<QPushButton>(window, "按钮2")->click();
      }
    });
    watch.start(0);
    Control<QPushButton>(window, "按钮1")->click();
  }
  return kScenarioNotEnded;
}

int RunExitScenarioInChild(const std::string& name, const std::string& address) {
  return RunProgram({"/proc/self/exe", "--exit-scenario", name, address});
}

}  // namespace bf

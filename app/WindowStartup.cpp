#include "app/WindowStartup.h"

#include <QApplication>
#include <QStandardPaths>
#include <exception>
#include <memory>

#include "app/BookRoot.h"
#include "app/MainWindow.h"
#include "app/ProgramLifetime.h"
#include "app/ShellServices.h"
#include "app/WindowServices.h"
#include "net/GlobalSockets.h"
#include "net/SocketLibrary.h"

int RunWindowProgram(int argc, char** argv) {
  QApplication application(argc, argv);

  // Book folders are made relative to the current directory: put it beside the program.
  MakeProgramFolderCurrent(QCoreApplication::applicationDirPath().toStdString());

  CreateGlobalObjects();
  RegisterEndOfProgramCleanUp();
  bf::g_socketLibrary->Startup();

  // An installed program's folder is not writable; its books go to the download folder.
  const Text downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(ChooseBookRoot(".", downloads));
  } catch (const std::exception&) {
    ShowMessage("无法创建主窗口，程序将退出。", "BookFetch", kMessageIconError);
    return -1;
  }
  window->show();

  application.exec();
  return 0;
}

#include "app/WindowStartup.h"

#include <QApplication>
#include <QStandardPaths>

#include "app/BookRoot.h"
#include "app/MainWindow.h"
#include "app/ProgramLifetime.h"
#include "net/GlobalSockets.h"
#include "net/SocketLibrary.h"

int RunWindowProgram(int argc, char** argv) {
  QApplication application(argc, argv);

  // Book folders are made relative to the current directory: put it beside the program.
  MakeProgramFolderCurrent(QCoreApplication::applicationDirPath().toStdString());

  CreateGlobalObjects();
  RegisterEndOfProgramCleanUp();
  g_socketLibrary->Startup();

  // An installed program's folder is not writable; its books go to the download folder.
  const Text downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  MainWindow window(ChooseBookRoot(".", downloads));
  window.show();

  application.exec();
  return 0;
}

#include "app/window/WindowStartup.h"

#include <QApplication>
#include <QStandardPaths>
#include <exception>
#include <memory>

#include "app/BookRoot.h"
#include "app/ProgramLifetime.h"
#include "app/window/MainWindow.h"
#include "app/window/ShellServices.h"
#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"

namespace bf {

int RunWindowProgram(int argc, char** argv) {
  QApplication application(argc, argv);

  // Book folders are made relative to the current directory: put it beside the program.
  MakeProgramFolderCurrent(QCoreApplication::applicationDirPath().toStdString());

  StartProgram();

  // An installed program's folder is not writable; its books go to the download folder.
  const Text downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(ChooseBookRoot(".", downloads));
  } catch (const std::exception&) {
    ShowMessage(texts::kNoWindow, texts::kWindowTitle, kMessageIconError);
    return -1;
  }
  window->show();

  application.exec();
  return 0;
}

}  // namespace bf

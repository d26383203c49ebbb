#include "app/window/WindowStartup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/BookRoot.h"
#include "app/ProgramLifetime.h"
#include "app/ProgramVersion.h"
#include "app/window/MainWindow.h"
#include "app/window/ShellServices.h"
#include "base/Language.h"
#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"

namespace bf {

int RunWindowProgram(int argc, char** argv) {
  // Answered before any window exists, so it works without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::cout << ProgramVersionText("bookfetch", Text("Qt ") + qVersion()) << std::endl;
      return 0;
    }
  }
  SetTextLanguage(UserLanguage());
  QApplication application(argc, argv);
  // Qt's own words (the address box's menu, standard buttons) in Chinese too, when its
  // translations are installed; English needs none.
  QTranslator qtWords;
  if (TextLanguage() == Language::kChinese &&
      qtWords.load(QStringLiteral("qtbase_zh_CN"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtWords);
  }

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
    ShowMessage(Text(texts::kNoWindow), texts::kWindowTitle, kMessageIconError);
    return -1;
  }
  window->show();

  application.exec();
  return 0;
}

}  // namespace bf

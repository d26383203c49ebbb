// The app tests need a QApplication for the window tests; offscreen unless told otherwise.

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "tests/app/ExitScenarios.h"

using namespace bf;

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--exit-scenario") {
    return RunExitScenario(argv[2], argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#pragma once
// The window services of MainWindow, as the book fetch uses them.

#include "app/WindowServices.h"

namespace bf {

class MainWindow;

class MainWindowServices : public FetchWindow {
 public:
  explicit MainWindowServices(MainWindow& window) : m_window(window) {}

  Text ReadUrlBox() override;
  void SetStatus(const Text& text) override;
  void ProcessPendingEvents() override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void Pause(int milliseconds) override;

 private:
  MainWindow& m_window;
};

}  // namespace bf

#include "app/window/MainWindowServices.h"

#include <chrono>
#include <thread>

#include "app/window/MainWindow.h"
#include "app/window/ShellServices.h"

namespace bf {

Text MainWindowServices::ReadUrlBox() { return m_window.UrlText(); }

void MainWindowServices::SetStatus(const Text& text) { m_window.SetStatusText(text); }

void MainWindowServices::ProcessPendingEvents() { bf::ProcessPendingEvents(); }

void MainWindowServices::ShowMessage(const Text& text, const Text& title, int flags) {
  bf::ShowMessage(text, title, flags);
}

void MainWindowServices::Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace bf

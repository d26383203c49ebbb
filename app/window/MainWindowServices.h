#pragma once
// The window services of MainWindow, as the book fetch uses them. While the engine works,
// the GUI thread runs a nested event loop; the engine's threads reach it only through
// queued calls.

#include <QEventLoop>
#include <QObject>
#include <atomic>

#include "fetch/FetchBook.h"

namespace bf {

class MainWindow;

class MainWindowServices : public LiveWindow {
 public:
  explicit MainWindowServices(MainWindow& window) : m_window(window) {}

  Text ReadUrlBox() override;
  void SetStatus(const Text& text) override;
  void ProcessPendingEvents() override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void Pause(int milliseconds) override;
  void Progress(const FetchProgress& progress) override;
  void Await(const std::function<bool()>& pump) override;
  void Wake() override;

 private:
  MainWindow& m_window;
  QObject m_receiver;  // lives on the GUI thread; queued calls run there
  std::atomic<bool> m_wakePending{false};
  const std::function<bool()>* m_pump = nullptr;
  QEventLoop* m_loop = nullptr;
};

}  // namespace bf

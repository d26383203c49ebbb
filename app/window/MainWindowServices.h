#pragma once
// What MainWindow lends the book fetch: the status line, the progress bar and message boxes
// it shows, and its event loop. While the engine works, the GUI thread runs a nested event
// loop; the engine's threads reach it only through queued calls.

#include <QEventLoop>
#include <QObject>
#include <atomic>

#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"

namespace bf {

class MainWindow;

class MainWindowServices : public FetchObserver, public EventLoop {
 public:
  explicit MainWindowServices(MainWindow& window) : m_window(window) {}

  void SetStatus(const Text& text) override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void ShowFinished(const Text& text, const Text& title, int flags,
                    const FinishedBook& book) override;
  void Progress(const FetchProgress& progress) override;
  void Await(const std::function<bool()>& pump) override;
  void Wake() override;
  void Pause(int milliseconds) override;

 private:
  MainWindow& m_window;
  QObject m_receiver;  // lives on the GUI thread; queued calls run there
  std::atomic<bool> m_wakePending{false};
  const std::function<bool()>* m_pump = nullptr;
  QEventLoop* m_loop = nullptr;
};

}  // namespace bf

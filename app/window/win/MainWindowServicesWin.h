#pragma once
// What MainWindow lends the book fetch: the status line, the progress bar and message boxes
// it shows, and its message loop. While the engine works, the GUI thread runs a nested message
// loop; the engine's threads reach it only through a message posted to a hidden window of
// these services.

#include <windows.h>

#include <atomic>

#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"

namespace bf {

class MainWindow;

class MainWindowServices : public FetchObserver, public EventLoop {
 public:
  explicit MainWindowServices(MainWindow& window);
  ~MainWindowServices() override;
  MainWindowServices(const MainWindowServices&) = delete;
  MainWindowServices& operator=(const MainWindowServices&) = delete;

  void SetStatus(const Text& text) override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void ShowFinished(const Text& text, const Text& title, int flags,
                    const FinishedBook& book) override;
  void Progress(const FetchProgress& progress) override;
  void Await(const std::function<bool()>& pump) override;
  void Wake() override;
  void Pause(int milliseconds) override;

 private:
  static LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunPump();

  MainWindow& m_window;
  HWND m_receiver = nullptr;  // message-only; on the GUI thread
  std::atomic<bool> m_wakePending{false};
  const std::function<bool()>* m_pump = nullptr;
  bool m_inPump = false;
  bool m_pumpDone = false;
};

}  // namespace bf

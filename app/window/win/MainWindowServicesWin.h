#pragma once
// The window services of MainWindow, as the book fetch uses them. While the engine works,
// the GUI thread runs a nested message loop; the engine's threads reach it only through a
// message posted to a hidden window of these services.

#include <windows.h>

#include <atomic>

#include "fetch/FetchBook.h"

namespace bf {

class MainWindow;

class MainWindowServices : public LiveWindow {
 public:
  explicit MainWindowServices(MainWindow& window);
  ~MainWindowServices() override;
  MainWindowServices(const MainWindowServices&) = delete;
  MainWindowServices& operator=(const MainWindowServices&) = delete;

  Text ReadUrlBox() override;
  void SetStatus(const Text& text) override;
  void ProcessPendingEvents() override;
  void ShowMessage(const Text& text, const Text& title, int flags) override;
  void Pause(int milliseconds) override;
  void Progress(const FetchProgress& progress) override;
  void Await(const std::function<bool()>& pump) override;
  void Wake() override;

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

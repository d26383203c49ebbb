#pragma once
// The program's only window, made of the window system's own controls: the address box,
// Start and Exit, the status line, and a progress bar below the group box.

#include <windows.h>

#include <string>

#include "app/WindowFetch.h"
#include "base/Text.h"
#include "fetch/FetchObserver.h"

namespace bf {

class LinkDropTarget;

class MainWindow {
 public:
  // bookRoot: the folder that holds the book folders; empty for the current directory.
  explicit MainWindow(Text bookRoot = Text());
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window and its controls and shows it; false when the window system refused.
  bool Create(int showCommand);
  HWND Handle() const { return m_window; }

  // Click handler of 按钮1: runs one whole book fetch, then returns. The files travel on the
  // engine's threads while this thread keeps handling the window's messages; a click while a
  // fetch runs does nothing.
  void OnStartClicked();
  // Click handler of 按钮2: ends the program with exit code 0, at once when no fetch runs,
  // else as soon as the fetch under way has stopped (within a second).
  void OnExitClicked();

  Text UrlText() const;
  void SetStatusText(const Text& text);
  void ShowProgress(const FetchProgress& progress);
  bool Fetching() const { return m_fetch.Fetching(); }
  bool StopRequested() const { return m_fetch.StopRequested(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void MakeControls();
  void Layout(int dpi);
  void PaintProgressText(HWND bar);

  Text m_bookRoot;
  WindowFetch m_fetch;
  HWND m_window = nullptr;
  HFONT m_font = nullptr;
  HWND m_focus = nullptr;  // the control with the keyboard when the window was last left
  std::wstring m_progressText;  // drawn over 进度条1
  LinkDropTarget* m_dropTarget = nullptr;  // puts a dropped link into 编辑框1
};

}  // namespace bf

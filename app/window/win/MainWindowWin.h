#pragma once
// The program's only window, made of the window system's own controls: the address box,
// Start and Exit, the status line, and a progress bar below the group box. It starts with
// every control at its place; wider, the address box, the status line and the bar grow and
// the buttons keep to the right edge; it goes no narrower than keeps every control whole,
// and no taller.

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

  // Click handler of 按钮1 (and Enter in the address box): runs one whole book fetch, then
  // returns. The files travel on the engine's threads while this thread keeps handling the
  // window's messages; meanwhile the button reads 停止, and a click on it stops the fetch.
  void OnStartClicked();
  // Click handler of 按钮2: ends the program with exit code 0, at once when no fetch runs,
  // else as soon as the fetch under way has stopped (within a second).
  void OnExitClicked();

  Text UrlText() const;
  void SetStatusText(const Text& text);
  // The fetch is over (its message is about to show): Start reads 开始 again.
  void ShowFetchEnded();
  void ShowProgress(const FetchProgress& progress);
  bool Fetching() const { return m_fetch.Fetching(); }
  bool StopRequested() const { return m_fetch.StopRequested(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ProgressProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void MakeControls();
  // The font and places for the given dots per inch.
  void Layout(int dpi);
  // The controls' places for a client area this wide.
  void Place(int clientWidth);
  // The window's outer size for a client area of this size.
  SIZE FrameFor(int clientWidth, int clientHeight) const;
  void PaintProgressText(HWND bar);

  Text m_bookRoot;
  WindowFetch m_fetch;
  HWND m_window = nullptr;
  HFONT m_font = nullptr;
  int m_dpi = USER_DEFAULT_SCREEN_DPI;
  HWND m_focus = nullptr;  // the control with the keyboard when the window was last left
  std::wstring m_progressText;  // drawn over 进度条1
  FetchProgress m_progress;     // what the bar shows
  LinkDropTarget* m_dropTarget = nullptr;  // puts a dropped link into 编辑框1
};

}  // namespace bf

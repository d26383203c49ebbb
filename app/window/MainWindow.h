#pragma once
// The program's only window: the address box, Start and Exit, the status line, and a
// progress bar below the group box while a fetch runs. It starts at 549 × 208 with every
// control at its place; wider, the address box and the status line grow and the buttons keep
// to the right edge; it goes no narrower than keeps every control whole, and no taller.

#include <QWidget>

#include "app/WindowFetch.h"
#include "base/Text.h"
#include "fetch/FetchObserver.h"

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace bf {

class MainWindow : public QWidget {
 public:
  // bookRoot: the folder that holds the book folders; empty for the current directory.
  explicit MainWindow(Text bookRoot = Text());

  // Click handler of 按钮1 (and Enter in the address box): runs one whole book fetch, then
  // returns. The files travel on the engine's threads while this thread keeps handling the
  // window's events; meanwhile the button reads 停止, and a click on it stops the fetch.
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A link (text or URL) dropped anywhere on the window replaces the address.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  Text m_bookRoot;
  WindowFetch m_fetch;
  // Object names are the control names: 分组框1, 标签1, 编辑框1, 按钮1, 标签3, 标签2, 按钮2.
  QGroupBox* m_groupBox;
  QLabel* m_addressCaption;
  QLineEdit* m_addressEdit;
  QPushButton* m_startButton;
  QLabel* m_statusCaption;
  QLabel* m_statusLabel;
  QPushButton* m_exitButton;
  QProgressBar* m_progressBar;  // 进度条1
  FetchProgress m_progress;     // as the bar shows it
};

}  // namespace bf

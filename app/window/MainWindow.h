#pragma once
// The program's only window: the address box, Start and Exit, and the status line.

#include <QWidget>

#include "base/Text.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bf {

class MainWindow : public QWidget {
 public:
  // bookRoot: the folder that holds the book folders; empty for the current directory.
  explicit MainWindow(Text bookRoot = Text());

  // Click handler of 按钮1: runs one whole book fetch, then returns.
  void OnStartClicked();
  // Click handler of 按钮2: ends the program with exit code 0.
  [[noreturn]] void OnExitClicked();

  Text UrlText() const;
  void SetStatusText(const Text& text);

 private:
  Text m_bookRoot;
  // Object names are the control names: 分组框1, 标签1, 编辑框1, 按钮1, 标签3, 标签2, 按钮2.
  QGroupBox* m_groupBox;
  QLabel* m_addressCaption;
  QLineEdit* m_addressEdit;
  QPushButton* m_startButton;
  QLabel* m_statusCaption;
  QLabel* m_statusLabel;
  QPushButton* m_exitButton;
};

}  // namespace bf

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
  QGroupBox* m_groupBox1;
  QLabel* m_label1;
  QLineEdit* m_editBox1;
  QPushButton* m_button1;
  QLabel* m_label3;
  QLabel* m_label2;
  QPushButton* m_button2;
};

}  // namespace bf

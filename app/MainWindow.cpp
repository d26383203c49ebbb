#include "app/MainWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "app/BookFetch.h"
#include "app/MainWindowServices.h"
#include "app/ProgramLifetime.h"

namespace bf {

namespace {

// Places and sizes in pixels, relative to the client area.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

MainWindow::MainWindow(Text bookRoot) : m_bookRoot(std::move(bookRoot)) {
  setObjectName("MainWindow");
  setWindowTitle("BookFetch");
  // The group box is made first so the controls drawn over it stay on top.
  m_groupBox1 = Place(new QGroupBox(this), "分组框1", 8, 16, 528, 152);
  m_label1 = Place(new QLabel(QString::fromUtf8("网页地址："), this), "标签1", 16, 40, 72, 40);
  m_editBox1 = Place(new QLineEdit(this), "编辑框1", 96, 40, 320, 40);
  m_button1 = Place(new QPushButton(QString::fromUtf8("开始"), this), "按钮1", 440, 40, 80, 40);
  m_label3 = Place(new QLabel(QString::fromUtf8("当前状态："), this), "标签3", 16, 104, 72, 40);
  m_label2 = Place(new QLabel(QString::fromUtf8("完成"), this), "标签2", 96, 104, 320, 40);
  m_button2 = Place(new QPushButton(QString::fromUtf8("退出"), this), "按钮2", 440, 104, 80, 40);

  connect(m_button1, &QPushButton::clicked, this, [this] { OnStartClicked(); });
  connect(m_button2, &QPushButton::clicked, this, [this] { OnExitClicked(); });

  move(50, 50);
  resize(549, 208);
}

void MainWindow::OnStartClicked() {
  MainWindowServices services(*this);
  RunBookFetch(services, FetchSettings{m_bookRoot});
}

void MainWindow::OnExitClicked() { EndProgram(0); }

Text MainWindow::UrlText() const { return m_editBox1->text().toStdString(); }

void MainWindow::SetStatusText(const Text& text) {
  m_label2->setText(QString::fromStdString(text));
  // Shown at once, even while the fetch keeps the thread busy.
  m_label2->repaint();
}

}  // namespace bf

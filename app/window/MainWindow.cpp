#include "app/window/MainWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "app/BookFetch.h"
#include "app/ProgramLifetime.h"
#include "app/ReaderFiles.h"
#include "app/Texts.h"
#include "app/window/MainWindowServices.h"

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
  setWindowTitle(QString::fromUtf8(texts::kWindowTitle));
  // The group box is made first so the controls drawn over it stay on top.
  m_groupBox = Place(new QGroupBox(this), "分组框1", 8, 16, 528, 152);
  m_addressCaption =
      Place(new QLabel(QString::fromUtf8(texts::kAddressCaption), this), "标签1", 16, 40, 72, 40);
  m_addressEdit = Place(new QLineEdit(this), "编辑框1", 96, 40, 320, 40);
  m_startButton = Place(new QPushButton(QString::fromUtf8(texts::kStartButton), this), "按钮1", 440,
                        40, 80, 40);
  m_statusCaption =
      Place(new QLabel(QString::fromUtf8(texts::kStatusCaption), this), "标签3", 16, 104, 72, 40);
  m_statusLabel =
      Place(new QLabel(QString::fromUtf8(texts::kDone), this), "标签2", 96, 104, 320, 40);
  m_exitButton = Place(new QPushButton(QString::fromUtf8(texts::kExitButton), this), "按钮2", 440,
                       104, 80, 40);

  connect(m_startButton, &QPushButton::clicked, this, [this] { OnStartClicked(); });
  connect(m_exitButton, &QPushButton::clicked, this, [this] { OnExitClicked(); });

  move(50, 50);
  resize(549, 208);
}

void MainWindow::OnStartClicked() {
  MainWindowServices services(*this);
  FetchSettings settings;
  settings.bookRoot = m_bookRoot;
  settings.reader = kDefaultReaderFormats;
  RunBookFetch(services, settings);
}

void MainWindow::OnExitClicked() { EndProgram(0); }

Text MainWindow::UrlText() const { return m_addressEdit->text().toStdString(); }

void MainWindow::SetStatusText(const Text& text) {
  m_statusLabel->setText(QString::fromStdString(text));
  // Shown at once, even while the fetch keeps the thread busy.
  m_statusLabel->repaint();
}

}  // namespace bf

#include "app/window/MainWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <algorithm>

#include "app/DroppedLink.h"
#include "app/window/MainWindowServices.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// A text of the table, in the process's language.
QString Words(const char* utf8) { return QString::fromUtf8(utf8); }

// Places and sizes in pixels, relative to the client area.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// The link a drop carries: its first URL, else its text.
Text LinkOf(const QMimeData& data) {
  if (data.hasUrls() && !data.urls().isEmpty()) return data.urls().first().toString().toStdString();
  if (data.hasText()) return data.text().toStdString();
  return {};
}

}  // namespace

MainWindow::MainWindow(Text bookRoot) : m_bookRoot(std::move(bookRoot)) {
  setObjectName("MainWindow");
  setWindowTitle(Words(texts::kWindowTitle));
  // The group box is made first so the controls drawn over it stay on top.
  m_groupBox = Place(new QGroupBox(this), "分组框1", 8, 16, 528, 152);
  m_addressCaption =
      Place(new QLabel(Words(texts::kAddressCaption), this), "标签1", 16, 40, 72, 40);
  m_addressEdit = Place(new QLineEdit(this), "编辑框1", 96, 40, 320, 40);
  // The box would insert a drop into what it holds; the window replaces it instead.
  m_addressEdit->setAcceptDrops(false);
  setAcceptDrops(true);
  m_startButton =
      Place(new QPushButton(Words(texts::kStartButton), this), "按钮1", 440, 40, 80, 40);
  m_statusCaption = Place(new QLabel(Words(texts::kStatusCaption), this), "标签3", 16, 104, 72, 40);
  m_statusLabel = Place(new QLabel(Words(texts::kDone), this), "标签2", 96, 104, 320, 40);
  m_exitButton = Place(new QPushButton(Words(texts::kExitButton), this), "按钮2", 440, 104, 80, 40);

  // The free strip below the group box; no control of the window moves for it.
  m_progressBar = Place(new QProgressBar(this), "进度条1", 8, 176, 528, 24);
  m_progressBar->setRange(0, 1);
  m_progressBar->setValue(0);
  m_progressBar->setTextVisible(true);
  m_progressBar->setFormat(QString());

  connect(m_startButton, &QPushButton::clicked, this, [this] { OnStartClicked(); });
  connect(m_exitButton, &QPushButton::clicked, this, [this] { OnExitClicked(); });

  move(50, 50);
  resize(549, 208);
}

void MainWindow::OnStartClicked() {
  if (m_fetch.Fetching()) return;
  MainWindowServices services(*this);
  m_fetch.Start(UrlText(), services, services, m_bookRoot);
}

void MainWindow::OnExitClicked() { m_fetch.Exit(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_fetch.Fetching()) m_fetch.StopAndExit();
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedLink(LinkOf(*event->mimeData())).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const Text link = DroppedLink(LinkOf(*event->mimeData()));
  if (link.empty()) return;
  m_addressEdit->setText(QString::fromStdString(link));
  event->acceptProposedAction();
}

void MainWindow::ShowProgress(const FetchProgress& progress) {
  m_progressBar->setRange(0, std::max(progress.pages, 1));
  m_progressBar->setValue(progress.pagesDone);
  m_progressBar->setFormat(progress.pages == 0
                               ? QString()
                               : QString::fromStdString(texts::ProgressBarText(
                                     progress.pagesDone, progress.pages, progress.bytes)));
}

Text MainWindow::UrlText() const { return m_addressEdit->text().toStdString(); }

void MainWindow::SetStatusText(const Text& text) {
  m_statusLabel->setText(QString::fromStdString(text));
  // Shown at once, even while the fetch keeps the thread busy.
  m_statusLabel->repaint();
}

}  // namespace bf

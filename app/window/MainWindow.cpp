#include "app/window/MainWindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <algorithm>

#include "app/DroppedLink.h"
#include "app/window/MainWindowServices.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

// A text of the table, in the process's language.
QString Words(const char* utf8) { return QString::fromUtf8(utf8); }

// Sizes in pixels at the window's starting size (549 × 208): the controls' heights, the
// captions' and buttons' widths, and the gaps and margins that put every control where it is.
constexpr int kRowHeight = 40;
constexpr int kCaptionWidth = 72;
constexpr int kButtonWidth = 80;
constexpr int kBoxLeft = 8;     // group box to caption
constexpr int kCaptionGap = 8;  // caption to box
constexpr int kButtonGap = 24;  // box to button
constexpr int kBoxRight = 16;   // button to group box
constexpr int kRowGap = 24;     // and above the first row, below the last
constexpr QMargins kWindowMargins{8, 16, 13, 8};
constexpr int kProgressGap = 8;  // group box to progress bar
constexpr int kProgressHeight = 24;
// The address box and the status line are never narrower: with the captions and buttons
// beside them every control stays whole at the window's smallest.
constexpr int kBoxMinimumWidth = 200;
constexpr int kStartWidth = 549;
constexpr int kStartHeight = 208;

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

template <typename Widget>
Widget* Sized(Widget* widget, int width, int height) {
  if (width > 0) widget->setFixedWidth(width);
  widget->setFixedHeight(height);
  return widget;
}

// The status line: as wide as the window lets it be, its text cut with "…" when it is wider
// (the whole text stays the label's text, and its tool tip).
class StatusLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
  }
};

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
  m_groupBox = Named(new QGroupBox(this), "分组框1");
  m_addressCaption = Sized(Named(new QLabel(Words(texts::kAddressCaption), this), "标签1"),
                           kCaptionWidth, kRowHeight);
  m_addressEdit = Sized(Named(new QLineEdit(this), "编辑框1"), 0, kRowHeight);
  m_addressEdit->setMinimumWidth(kBoxMinimumWidth);
  // The box would insert a drop into what it holds; the window replaces it instead.
  m_addressEdit->setAcceptDrops(false);
  setAcceptDrops(true);
  m_startButton = Sized(Named(new QPushButton(Words(texts::kStartButton), this), "按钮1"),
                        kButtonWidth, kRowHeight);
  m_statusCaption = Sized(Named(new QLabel(Words(texts::kStatusCaption), this), "标签3"),
                          kCaptionWidth, kRowHeight);
  m_statusLabel = Sized(Named(new StatusLabel(Words(texts::kDone), this), "标签2"), 0, kRowHeight);
  m_statusLabel->setMinimumWidth(kBoxMinimumWidth);
  m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  m_exitButton = Sized(Named(new QPushButton(Words(texts::kExitButton), this), "按钮2"),
                       kButtonWidth, kRowHeight);
  m_progressBar = Sized(Named(new QProgressBar(this), "进度条1"), 0, kProgressHeight);
  m_progressBar->setRange(0, 1);
  m_progressBar->setValue(0);
  m_progressBar->setTextVisible(true);
  m_progressBar->setFormat(QString());

  // One grid: the group box spans the rows of the controls and the gaps around them, the
  // controls lie over it in their cells, the column of the boxes takes the extra width, and
  // the progress bar has the strip below.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(kWindowMargins);
  grid->setSpacing(0);
  const int columns[] = {kBoxLeft,   kCaptionWidth, kCaptionGap, 0,
                         kButtonGap, kButtonWidth,  kBoxRight};
  for (int column = 0; column < 7; ++column) grid->setColumnMinimumWidth(column, columns[column]);
  grid->setColumnStretch(3, 1);
  const int rows[] = {kRowGap, kRowHeight,   kRowGap,        kRowHeight,
                      kRowGap, kProgressGap, kProgressHeight};
  for (int row = 0; row < 7; ++row) grid->setRowMinimumHeight(row, rows[row]);
  m_groupBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  grid->addWidget(m_groupBox, 0, 0, 5, 7);
  grid->addWidget(m_addressCaption, 1, 1);
  grid->addWidget(m_addressEdit, 1, 3);
  grid->addWidget(m_startButton, 1, 5);
  grid->addWidget(m_statusCaption, 3, 1);
  grid->addWidget(m_statusLabel, 3, 3);
  grid->addWidget(m_exitButton, 3, 5);
  grid->addWidget(m_progressBar, 6, 0, 1, 7);
  // Taller shows nothing more: the height stays, the width goes down to where every control
  // is whole.
  setFixedHeight(kStartHeight);

  connect(m_startButton, &QPushButton::clicked, this, [this] { OnStartClicked(); });
  connect(m_exitButton, &QPushButton::clicked, this, [this] { OnExitClicked(); });
  // Enter in the address box starts a fetch, as Start does; during one it does nothing.
  connect(m_addressEdit, &QLineEdit::returnPressed, this, [this] {
    if (!m_fetch.Fetching()) OnStartClicked();
  });

  move(50, 50);
  resize(kStartWidth, kStartHeight);
}

void MainWindow::OnStartClicked() {
  // During a fetch the button reads 停止 and stops it.
  if (m_fetch.Fetching()) {
    m_fetch.Stop();
    return;
  }
  MainWindowServices services(*this);
  m_startButton->setText(Words(texts::kStopButton));
  m_fetch.Start(UrlText(), services, services, m_bookRoot);
  ShowFetchEnded();
}

void MainWindow::ShowFetchEnded() {
  m_startButton->setText(Words(texts::kStartButton));
  // What came stays in the bar; a speed and a time left would speak of a fetch still running.
  if (m_progress.pages > 0) {
    FetchProgress ended = m_progress;
    ended.seconds = ended.pageSeconds = 0;
    m_progressBar->setFormat(QString::fromStdString(texts::ProgressText(ended)));
  }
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
  m_progress = progress;
  // The bar fills with the pages that arrived; the failed ones are counted in its text.
  m_progressBar->setRange(0, std::max(progress.pages, 1));
  m_progressBar->setValue(progress.pagesDone - progress.pagesFailed);
  m_progressBar->setFormat(
      progress.pages == 0 ? QString() : QString::fromStdString(texts::ProgressText(progress)));
}

Text MainWindow::UrlText() const { return m_addressEdit->text().toStdString(); }

void MainWindow::SetStatusText(const Text& text) {
  m_statusLabel->setText(QString::fromStdString(text));
  m_statusLabel->setToolTip(m_statusLabel->text());
  // Shown at once, even while the fetch keeps the thread busy.
  m_statusLabel->repaint();
}

}  // namespace bf

/*
 * Shows the window program's message boxes: the icon comes from the flags' icon bits, OK closes
 * the box, and a finished book adds buttons that open its viewer page or its folder through the
 * desktop. ShowMessage is the finished box with an empty book, so it gets no extra buttons. A
 * failed open is reported through ShowMessage.
 */
#include "app/window/ShellServices.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QUrl>

#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

QMessageBox::Icon IconOf(int flags) {
  // Only the 0xF0 bits count; any other bits are ignored, and a value matching none of the icon
  // constants gives no icon.
  switch (flags & 0xF0) {
    case kMessageIconError:
      return QMessageBox::Critical;
    case kMessageIconQuestion:
      return QMessageBox::Question;
    case kMessageIconWarning:
      return QMessageBox::Warning;
    case kMessageIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

void ShowMessage(const Text& text, const Text& title, int flags) {
  ShowFinishedMessage(text, title, flags, {});
}

void ShowFinishedMessage(const Text& text, const Text& title, int flags,
                         const FinishedBook& book) {
  QMessageBox box(IconOf(flags), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  QAbstractButton* ok = box.button(QMessageBox::Ok);
  ok->setText(QString::fromUtf8(texts::kOkButton.Get()));
  // openBook stays null without a viewer page, so the comparison below can only pick the viewer
  // when its button exists; any other non-OK click is the folder button.
  const QPushButton* openBook =
      book.viewer.empty()
          ? nullptr
          : box.addButton(QString::fromUtf8(texts::kOpenBookButton.Get()), QMessageBox::ActionRole);
  if (!book.folder.empty()) {
    box.addButton(QString::fromUtf8(texts::kOpenFolderButton.Get()), QMessageBox::ActionRole);
  }
  // Enter and Escape still just close the box.
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(ok);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  // OK, Enter and Escape all end here and open nothing.
  if (clicked == nullptr || clicked == ok) return;
  const Text& path = clicked == openBook ? book.viewer : book.folder;
  // Without a browser or file manager the desktop opens nothing: say so, not nothing.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) {
    // The warning goes through ShowMessage, so it has no open buttons of its own.
    ShowMessage(Text(texts::kCannotOpen) + path, Text(texts::kCannotOpenTitle),
                kMessageIconWarning);
  }
}

}  // namespace bf

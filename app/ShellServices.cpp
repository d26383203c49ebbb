/*
 * Qt versions of two window services: one runs all pending events of the event loop, and the other
 * shows a blocking, application-modal message box with one OK button. The icon comes from the bits
 * of flags under 0xF0; a masked value other than the four listed gives no icon.
 */
#include "app/ShellServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace bf {

namespace {

QMessageBox::Icon IconOf(int flags) {
  switch (flags & 0xF0) {
    case 16:
      return QMessageBox::Critical;
    case 32:
      return QMessageBox::Question;
    case 48:
      return QMessageBox::Warning;
    case 64:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

void ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void ShowMessage(const Text& text, const Text& title, int flags) {
  QMessageBox box(IconOf(flags), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  // The OK button's text is replaced, so the box does not depend on Qt's own translation.
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
  box.exec();
}

}  // namespace bf

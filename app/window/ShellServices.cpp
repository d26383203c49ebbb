#include "app/window/ShellServices.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "fetch/FetchObserver.h"
#include "fetch/Texts.h"

namespace bf {

namespace {

QMessageBox::Icon IconOf(int flags) {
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
  QMessageBox box(IconOf(flags), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8(texts::kOkButton.Get()));
  box.exec();
}

}  // namespace bf

#pragma once
// Finds a control of a window by its control name (the widget's object name).

#include <QString>
#include <QWidget>

namespace bf {

template <typename Widget>
Widget* Control(const QWidget& window, const char* name) {
  return window.findChild<Widget*>(QString::fromUtf8(name));
}

}  // namespace bf

// A help hook that records requests (help_recorder.h), and a look at the
// class library's own help system on Qt: its message boxes.
#pragma once

#include <QApplication>
#include <QWidget>

#include "help_recorder.h"

namespace testsupport {

// How many messages of the class library's own help system are open.
inline int BuiltInHelpBoxes() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "classlib.builtinhelp" && w->isVisible()) ++count;
  return count;
}

inline void CloseBuiltInHelpBoxes() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "classlib.builtinhelp") w->close();
  QApplication::processEvents();
}

}  // namespace testsupport

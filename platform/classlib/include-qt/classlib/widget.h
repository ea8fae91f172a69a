// The toolkit's widget type behind every control, for this platform: a Qt
// widget. Program code only ever passes the pointer around.
#pragma once

class QWidget;

namespace classlib {
using TWidget = QWidget;
}  // namespace classlib

// Fonts and colours of the class library's objects as Qt sees them.
#pragma once

#include <QFont>

#include "classlib_p.h"

class QWidget;

namespace classlib {

QFont ToQFont(const TFont& font);
void ApplyColors(QWidget* widget, TColor text, TColor background);

}  // namespace classlib

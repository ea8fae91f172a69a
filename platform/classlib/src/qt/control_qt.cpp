// TControl's Qt half: the widget behind the control, its geometry, focus and
// fonts, and the mouse filter that feeds the drag handling.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include "classlib/forms.h"
#include "classlib_p.h"
#include "scaling_p.h"

namespace classlib {

// How long Repaint() waits at most for a window just shown to be exposed.
constexpr int kExposeWaitMs = 250;
namespace {

const char* const ControlProperty = "classlib.control";

// Passes the mouse events of every control's widget to the drag handling.
class TMouseFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
      case QEvent::KeyPress:
        if (auto* widget = qobject_cast<QWidget*>(watched))
          if (TControl* control = ControlOf(widget)) return DragMouseEvent(control, widget, event);
        break;
      default:
        break;
    }
    return false;
  }
};

TMouseFilter* MouseFilter() {
  static TMouseFilter* filter = new TMouseFilter;  // lives as long as the process
  return filter;
}

QColor RoleColor(TColor color) {
  const QPalette palette = QApplication::palette();
  switch (color) {
    case TColor::clBtnFace:
      return palette.color(QPalette::Button);
    case TColor::clWindow:
      return palette.color(QPalette::Base);
    case TColor::clHighlight:
      return palette.color(QPalette::Highlight);
    case TColor::clHighlightText:
      return palette.color(QPalette::HighlightedText);
    case TColor::clWindowText:
    case TColor::clDefault:
      break;
  }
  return palette.color(QPalette::WindowText);
}

}  // namespace

TControl* ControlOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (void* p = w->property(ControlProperty).value<void*>()) return static_cast<TControl*>(p);
  return nullptr;
}

void AttachControl(QWidget* widget, TControl* control) {
  widget->setProperty(ControlProperty, QVariant::fromValue<void*>(control));
  WatchMouse(widget);
}

void WatchMouse(QWidget* widget) { widget->installEventFilter(MouseFilter()); }

QFont ToQFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  if (font.Height < 0) {
    f.setPixelSize(-font.Height);
  } else if (font.Height > 0) {
    // A positive height is the whole cell: the largest size that fits it.
    int size = font.Height;
    f.setPixelSize(size);
    while (size > 1 && QFontMetrics(f).height() > font.Height) f.setPixelSize(--size);
  }
  f.setBold(font.Style.count(TFontStyle::fsBold) != 0);
  f.setItalic(font.Style.count(TFontStyle::fsItalic) != 0);
  f.setUnderline(font.Style.count(TFontStyle::fsUnderline) != 0);
  f.setStrikeOut(font.Style.count(TFontStyle::fsStrikeOut) != 0);
  if (font.Pitch == TFontPitch::fpFixed) {
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
  }
  return f;
}

void ApplyColors(QWidget* widget, TColor text, TColor background) {
  QPalette palette = widget->palette();
  if (text != TColor::clDefault) {
    palette.setColor(QPalette::WindowText, RoleColor(text));
    palette.setColor(QPalette::ButtonText, RoleColor(text));
    palette.setColor(QPalette::Text, RoleColor(text));
  }
  if (background != TColor::clDefault) palette.setColor(QPalette::Window, RoleColor(background));
  widget->setPalette(palette);
}

TControl::TControl(TComponent* owner, TWidget* widget) : TComponent(owner), FWidget(widget) {
  AttachControl(FWidget, this);
}

TControl::~TControl() {
  if (FParentForm) FParentForm->RemoveControl(this);
  delete FWidget;
}

void TControl::SetParentForm(TForm* form) {
  FParentForm = form;
  FWidget->setParent(form->Widget());
  FWidget->show();
  if (FParentFont) ApplyFont();
}

int TControl::Left() const { return FWidget->x(); }
int TControl::Top() const { return FWidget->y(); }
int TControl::Width() const { return FWidget->width(); }
int TControl::Height() const { return FWidget->height(); }

void TControl::SetBounds(int left, int top, int width, int height) {
  FWidget->setGeometry(left, top, width, height);
}

bool TControl::Visible() const { return !FWidget->isHidden(); }
void TControl::SetVisible(bool visible) { FWidget->setVisible(visible); }
bool TControl::Enabled() const { return FWidget->isEnabled(); }
void TControl::SetEnabled(bool enabled) { FWidget->setEnabled(enabled); }

bool TControl::TabStop() const { return (FWidget->focusPolicy() & Qt::TabFocus) != 0; }
void TControl::SetTabStop(bool stop) { FWidget->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus); }
bool TControl::Focused() const { return FWidget->hasFocus(); }
void TControl::SetFocus() { FWidget->setFocus(Qt::OtherFocusReason); }

void TControl::ApplyFont() {
  if (FParentFont && FParentForm && FParentForm != this) {
    FWidget->setFont(QFont());  // inherit the form's
    FWidget->setAttribute(Qt::WA_SetFont, false);
    ApplyColors(FWidget, FParentForm->Font().Color, TColor::clDefault);
  } else {
    FWidget->setFont(ToQFont(FFont));
    ApplyColors(FWidget, FFont.Color, TColor::clDefault);
  }
  FontChanged();
}

void TControl::Repaint() {
  if (!FWidget->isVisible()) return;
  // A window just shown is drawn only once the platform has exposed it,
  // which it says in an event of its own (on X11 after the server has
  // mapped it): wait for that a short while, handling no user input.
  QWindow* window = FWidget->window()->windowHandle();
  QElapsedTimer waited;
  waited.start();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  while (window && !window->isExposed() && waited.elapsed() < kExposeWaitMs) {
    QThread::msleep(2);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  FWidget->repaint();
  // What was drawn goes to the display now, not at the next event loop.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TControl::DragImage(int x, int y, TDragImage& image) const {
  image.Pixmap = FWidget->grab();
  image.HotSpot = QPoint(x, y);
  return !image.Pixmap.isNull();
}

}  // namespace classlib

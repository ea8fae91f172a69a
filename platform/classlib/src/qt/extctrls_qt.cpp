// TImage's and TTimer's Qt half: a widget that paints the picture and
// passes its mouse on, and a QTimer.
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "classlib/extctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

// Any button other than right or middle gives mbLeft, so the callers filter with KnownButton
// first.
TMouseButton ButtonOf(Qt::MouseButton button) {
  if (button == Qt::RightButton) return TMouseButton::mbRight;
  if (button == Qt::MiddleButton) return TMouseButton::mbMiddle;
  return TMouseButton::mbLeft;
}

bool KnownButton(Qt::MouseButton button) {
  return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

// Paints a TImage's picture and passes mouse events to it. Image must be set before the first
// paint or mouse event.
class TImageWidget : public QWidget {
 public:
  TImage* Image = nullptr;

  // The picture as drawn last: scaled (and greyed) once per change, not
  // once per paint.
  void Invalidate() {
    FCache = QImage();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (Image->Bordered()) {
      painter.setPen(
          palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
      painter.drawRect(rect().adjusted(0, 0, -1, -1));  // the pen's pixel lies inside, on all four sides
    }
    const TRect r = Image->PictureRect();
    if (r.Empty()) return;
    // The cache is rebuilt only when the picture rectangle's size or the enabled state changes.
    // For example, a resize from 100x80 to 120x80 rebuilds it, while a repaint alone does not.
    if (FCache.size() != QSize(r.Width(), r.Height()) || FCacheEnabled != isEnabled()) {
      TBitmap greyed;
      if (!isEnabled()) greyed = Image->Picture().Greyed();
      const TBitmap& picture = isEnabled() ? Image->Picture() : greyed;
      // The QImage wraps the bitmap's bits without copying, with rows of width times 4 bytes.
      // scaled() makes its own copy before greyed goes out of scope.
      const QImage source(reinterpret_cast<const uchar*>(picture.Bits()), picture.Width(), picture.Height(),
                          picture.Width() * 4, QImage::Format_ARGB32);
      FCache = source.scaled(r.Width(), r.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      FCacheEnabled = isEnabled();
    }
    painter.drawImage(QPoint(r.Left, r.Top), FCache);
  }
  void changeEvent(QEvent* event) override {
    // Leaving the enabled state switches the cache between the normal and the greyed picture.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) Invalidate();
    QWidget::changeEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Buttons other than left, right and middle are dropped.
    if (!KnownButton(event->button())) return;
    const QPoint p = event->position().toPoint();
    Image->MouseDown(ButtonOf(event->button()), p.x(), p.y());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint p = event->position().toPoint();
    Image->MouseMove(p.x(), p.y());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!KnownButton(event->button())) return;
    const QPoint p = event->position().toPoint();
    Image->MouseUp(ButtonOf(event->button()), p.x(), p.y());
  }

 private:
  QImage FCache;
  bool FCacheEnabled = true;
};

TImageWidget* NewImageWidget() {
  auto* widget = new TImageWidget;
  widget->setMouseTracking(true);  // moves without a button held, too
  return widget;
}

}  // namespace

// Links the widget back to this image so paints and mouse events reach it. The image never takes
// keyboard focus.
TImage::TImage(TComponent* owner) : TControl(owner, NewImageWidget()) {
  static_cast<TImageWidget*>(Widget())->Image = this;
  Widget()->setFocusPolicy(Qt::NoFocus);
}

void TImage::Redraw() { static_cast<TImageWidget*>(Widget())->Invalidate(); }

class TNativeTimer : public QTimer {};

// The connection's context is the timer itself, so it ends with the timer that this object owns.
TTimer::TTimer(TComponent* owner) : TComponent(owner), FNative(std::make_unique<TNativeTimer>()) {
  QObject::connect(FNative.get(), &QTimer::timeout, FNative.get(), [this] { Tick(); });
  Update();
}

TTimer::~TTimer() = default;

// start() restarts the countdown with the current interval. Being disabled, or an interval of 0 or
// less, stops the timer.
void TTimer::Update() {
  if (FEnabled && FInterval > 0)
    FNative->start(FInterval);
  else
    FNative->stop();
}

}  // namespace classlib

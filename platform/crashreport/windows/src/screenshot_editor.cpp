/*
 * Widgets for showing and editing a screenshot before it is sent. TScreenshotView keeps an image
 * and a scaled pixmap of it, which Refresh rebuilds only when the image, the inner size or the
 * enabled state has changed, greyed when the view is disabled; paintEvent draws only that pixmap,
 * so Refresh must follow SetImage, a resize or a change of enabled state. TEditCanvas holds an
 * RGB32 copy shown at a scale of at most 1 and paints on it with the mouse, as black strokes or
 * black rectangles in picture pixels. TScreenshotEditor puts the canvas in a dialog with a tool
 * choice and OK/Cancel, and Image returns the edited copy.
 */
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "crashreport/screenshot_editor_p.h"

namespace crashreport::detail {

TScreenshotView::TScreenshotView(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

void TScreenshotView::SetImage(const QImage& image) {
  // Only marks the preview stale; nothing is redrawn until Refresh.
  FImage = image;
  FDirty = true;
}

void TScreenshotView::Refresh() {
  // A 1-pixel border plus 1 pixel of space on each side: a 204x104 view gives a 200x100 preview.
  const QSize inside = size() - QSize(4, 4);  // inside the border and a pixel of space
  // Nothing to do when neither the image, the size nor the enabled state has changed since the
  // last rebuild.
  if (!FDirty && FPreviewFor == inside && FPreviewEnabled == isEnabled()) return;
  FDirty = false;
  FPreviewFor = inside;
  FPreviewEnabled = isEnabled();
  ++FRefreshes;
  if (FImage.isNull() || inside.isEmpty()) {
    FPreview = QPixmap();
  } else {
    // The aspect ratio is kept: a 1920x1080 picture in 200x100 becomes about 178x100.
    QImage scaled = FImage.scaled(inside, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!FPreviewEnabled) {
      // Greyed: grey levels pulled halfway to white, as disabled widgets look.
      scaled = scaled.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < scaled.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scaled.scanLine(y));
        for (int x = 0; x < scaled.width(); ++x) {
          // Integer halfway to white: grey 0 becomes 127, and 255 stays 255.
          int g = (qGray(line[x]) + 255) / 2;
          line[x] = qRgb(g, g, g);
        }
      }
    }
    FPreview = QPixmap::fromImage(scaled);
  }
  update();
}

void TScreenshotView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (FPreview.isNull()) {
    // The text appears only when there is no image; an image too small to preview leaves just the
    // border.
    painter.drawText(rect(), Qt::AlignCenter, FImage.isNull() ? tr("no screenshot") : QString());
    return;
  }
  QRect target(QPoint(0, 0), FPreview.size());
  // Centred in the widget, since the scaled preview may be narrower or shorter than the space.
  target.moveCenter(rect().center());
  painter.drawPixmap(target.topLeft(), FPreview);
}

void TScreenshotView::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left release inside the widget clicks, so dragging out before releasing does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && FOnClick) FOnClick();
}

TEditCanvas::TEditCanvas(const QImage& image, QSize fitIn, QWidget* parent)
    : QWidget(parent), FImage(image.convertToFormat(QImage::Format_RGB32)) {
  // Never above 1: a 2000x1000 picture in 1000x700 gives min(1, 0.5, 0.7) = 0.5, and smaller
  // pictures stay 1:1.
  if (!FImage.isNull())
    FScale = std::min({1.0, double(fitIn.width()) / FImage.width(), double(fitIn.height()) / FImage.height()});
  // At least 1x1, so a null image still gets a widget.
  setFixedSize((QSizeF(FImage.size()) * FScale).toSize().expandedTo(QSize(1, 1)));
  setCursor(Qt::CrossCursor);
}

void TEditCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), FImage);
  // While dragging, only the outline is drawn in widget coordinates; the picture changes on
  // release.
  if (FDragging && FTool == TTool::BlackOut) {
    painter.setPen(QPen(Qt::red, 1, Qt::DashLine));
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.drawRect(QRectF(FFrom, FLast).normalized());
  }
}

void TEditCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragging = true;
  FFrom = FLast = event->position();
}

void TEditCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  if (FTool == TTool::Draw) {
    QPainter painter(&FImage);
    painter.setRenderHint(QPainter::Antialiasing);
    // Thick enough, in the picture's pixels, to cover a line of text.
    painter.setPen(QPen(Qt::black, std::max(4.0, 6.0 / FScale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Each move paints one segment straight into FImage, from the previous position to the current
    // one.
    painter.drawLine(ToImage(FLast), ToImage(event->position()));
  }
  FLast = event->position();
  update();
}

void TEditCanvas::mouseReleaseEvent(QMouseEvent* event) {
  // A release with no press that started a drag changes nothing.
  if (event->button() != Qt::LeftButton || !FDragging) return;
  FDragging = false;
  FLast = event->position();
  if (FTool == TTool::BlackOut) {
    // Whole picture pixels: every pixel the rectangle touches goes black.
    QRectF area = QRectF(ToImage(FFrom), ToImage(FLast)).normalized();
    // QRect's right and bottom are inclusive: an area from 2.3 to 5.0 covers pixels 2 to 4, one
    // from 2.3 to 5.2 covers pixels 2 to 5.
    QRect pixels(QPoint(int(std::floor(area.left())), int(std::floor(area.top()))),
                 QPoint(int(std::ceil(area.right())) - 1, int(std::ceil(area.bottom())) - 1));
    // Clipped to the picture, so dragging past the canvas edge fills only the pixels that exist.
    QPainter(&FImage).fillRect(pixels.intersected(FImage.rect()), Qt::black);
  }
  update();
}

TScreenshotEditor::TScreenshotEditor(const QImage& image, QWidget* parent) : QDialog(parent) {
  setObjectName("ScreenshotEditor");
  setWindowTitle(tr("Edit Screenshot"));
  QSize fit(1000, 700);
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    fit = fit.boundedTo(screen->availableSize() * 0.8);
  FCanvas = new TEditCanvas(image, fit);
  FCanvas->setObjectName("EditCanvas");
  auto* blackOut = new QRadioButton(tr("black out (drag a rectangle)"));
  blackOut->setObjectName("BlackOutTool");
  blackOut->setChecked(true);
  auto* draw = new QRadioButton(tr("draw"));
  draw->setObjectName("DrawTool");
  // Only blackOut is connected: the two radio buttons are exclusive, so choosing draw unchecks
  // blackOut and its toggled(false) selects Draw.
  connect(blackOut, &QRadioButton::toggled, this, [this](bool on) {
    FCanvas->SetTool(on ? TEditCanvas::TTool::BlackOut : TEditCanvas::TTool::Draw);
  });
  auto* tools = new QHBoxLayout;
  tools->addWidget(blackOut);
  tools->addWidget(draw);
  tools->addStretch();
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("OkBtn");
  QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("CancelBtn");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(tools);
  layout->addWidget(FCanvas, 0, Qt::AlignCenter);
  layout->addWidget(buttons);
  // The dialog takes the size of its content; the canvas already has a fixed size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Returns the canvas copy with all edits, whichever button closed the dialog.
QImage TScreenshotEditor::Image() const { return FCanvas->Image(); }

}  // namespace crashreport::detail

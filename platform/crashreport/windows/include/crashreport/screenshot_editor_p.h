// The screenshot page's widgets: the preview and the small editor in which
// the user blacks out or draws over what should not go with the report.
// Qt widgets, main thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <functional>

class QRadioButton;

namespace crashreport::detail {

// The screenshot scaled to fit, centred, with a border; greyed while the
// widget is disabled (the attach box unchecked). Refresh() rebuilds the
// scaled picture when the image, the size or the enabled state changed
// since the last one: the page's timer calls it, so that a large screenshot
// is scaled once per tick at most, not on every resize or edit.
class TScreenshotView : public QWidget {
 public:
  explicit TScreenshotView(QWidget* parent = nullptr);
  void SetImage(const QImage& image);
  const QImage& Image() const { return FImage; }
  void SetOnClick(std::function<void()> onClick) { FOnClick = std::move(onClick); }
  void Refresh();
  int Refreshes() const { return FRefreshes; }  // scaled pictures built so far

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage FImage;
  QPixmap FPreview;
  bool FDirty = true;
  QSize FPreviewFor;
  bool FPreviewEnabled = true;
  int FRefreshes = 0;
  std::function<void()> FOnClick;
};

// The editing surface: the picture at a scale that fits the screen; a drag
// blacks out its rectangle (BlackOut) or draws a black line along the
// pointer (Draw), in the picture's own pixels.
class TEditCanvas : public QWidget {
 public:
  enum class TTool { BlackOut, Draw };
  TEditCanvas(const QImage& image, QSize fitIn, QWidget* parent = nullptr);
  void SetTool(TTool tool) { FTool = tool; }
  const QImage& Image() const { return FImage; }
  double Scale() const { return FScale; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF ToImage(QPointF p) const { return p / FScale; }
  QImage FImage;
  double FScale = 1.0;
  TTool FTool = TTool::BlackOut;
  bool FDragging = false;
  QPointF FFrom, FLast;  // widget coordinates
};

// The editor dialog, OK keeps the edits ("ScreenshotEditor").
class TScreenshotEditor : public QDialog {
 public:
  TScreenshotEditor(const QImage& image, QWidget* parent);
  QImage Image() const;

 private:
  TEditCanvas* FCanvas;
};

}  // namespace crashreport::detail

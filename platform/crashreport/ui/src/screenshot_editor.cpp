/*
 * Implements the class-library screenshot editor form. The constructor lays out two tool radio
 * buttons, an image control showing the picture shrunk to fit the screen, and OK/Cancel buttons,
 * and hooks the image's mouse events. A left-button press starts a drag kept in FFrom/FLast. Each
 * move either stamps black line segments straight into FPicture (draw tool) or shows a grey
 * preview on a copy (black-out tool), and the release fills the dragged rectangle black in
 * FPicture. ToPicture and Area map control coordinates through the image's PictureRect and return
 * empty results while that rect is empty.
 */
#include <algorithm>
#include <cmath>

#include "classlib/application.h"
#include "screenshot_editor_p.h"

namespace crashreport::detail {

void DrawLine(classlib::TBitmap& picture, TPoint from, TPoint to, int width, classlib::TPixel colour) {
  // Discs stamped along the line, a pixel apart.
  const double radius = std::max(1, width) / 2.0;
  // r is the radius rounded up, so the square scanned around each centre holds every pixel the
  // disc can reach; width 5 gives radius 2.5 and r 3.
  const int r = static_cast<int>(std::ceil(radius));
  // Taking the longer axis distance keeps consecutive centres at most one pixel apart on either
  // axis; a zero-length line still stamps one disc at from (steps 0, t 0).
  const int steps = std::max(std::abs(to.X - from.X), std::abs(to.Y - from.Y));
  for (int i = 0; i <= steps; ++i) {
    const double t = steps == 0 ? 0.0 : double(i) / steps;
    const double cx = from.X + (to.X - from.X) * t, cy = from.Y + (to.Y - from.Y) * t;
    // The centre is fractional, so the scan runs from floor minus r to ceil plus r; a pixel is set
    // when it lies within radius of the centre.
    for (int y = int(std::floor(cy)) - r; y <= int(std::ceil(cy)) + r; ++y)
      for (int x = int(std::floor(cx)) - r; x <= int(std::ceil(cx)) + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) picture.SetPixel(x, y, colour);
  }
}

TScreenshotEditor::TScreenshotEditor(const classlib::TBitmap& picture)
    : TBoxForm(nullptr, "ScreenshotEditor", "Edit Screenshot"), FPicture(picture) {
  const int m = Margin();
  auto* blackOut = Add<classlib::TRadioButton>("BlackOutTool");
  blackOut->SetCaption("black out (drag a rectangle)");
  blackOut->SetChecked(true);
  FDraw = Add<classlib::TRadioButton>("DrawTool");
  FDraw->SetCaption("draw");
  const classlib::TSize blackOutSize = blackOut->PreferredSize(), drawSize = FDraw->PreferredSize();
  blackOut->SetBounds(m, m, blackOutSize.Width, blackOutSize.Height);
  FDraw->SetBounds(blackOut->Left() + blackOut->Width() + 2 * Gap(), m, drawSize.Width, drawSize.Height);

  // The picture at a scale that fits four fifths of the screen, at most
  // 1000x700 of the form's units, never enlarged.
  int fitWidth = Scale(1000), fitHeight = Scale(700);
  // Without a Screen, or with an empty work area, only the Scale(1000) by Scale(700) limit
  // applies.
  if (classlib::Screen) {
    const classlib::TRect work = classlib::Screen->WorkArea();
    if (!work.Empty()) {
      fitWidth = std::min(fitWidth, work.Width() * 4 / 5);
      fitHeight = std::min(fitHeight, work.Height() * 4 / 5);
    }
  }
  // The box handed to FitPicture is capped at the picture's own size, which is what keeps it from
  // being enlarged; max(1, ...) keeps the box at least one unit for an empty picture.
  const classlib::TRect fitted =
      classlib::FitPicture(FPicture.Width(), FPicture.Height(),
                           {0, 0, std::min(fitWidth, std::max(1, FPicture.Width())),
                            std::min(fitHeight, std::max(1, FPicture.Height()))});
  FImage = Add<classlib::TImage>("EditImage");
  FImage->SetPicture(FPicture);
  FImage->OnMouseDown = classlib::TMouseEvent::Of<&TScreenshotEditor::MouseDown>(this);
  FImage->OnMouseMove = classlib::TMouseMoveEvent::Of<&TScreenshotEditor::MouseMove>(this);
  FImage->OnMouseUp = classlib::TMouseEvent::Of<&TScreenshotEditor::MouseUp>(this);
  // The image starts below the taller of the two radio buttons.
  const int top = m + std::max(blackOutSize.Height, drawSize.Height) + Gap();
  // The content width is the widest of the fitted picture, Scale(300) and the tool row, and the
  // image is centred within it.
  const int width = std::max({fitted.Width(), Scale(300), FDraw->Left() + FDraw->Width() - m});
  FImage->SetBounds(m + (width - fitted.Width()) / 2, top, std::max(1, fitted.Width()),
                    std::max(1, fitted.Height()));

  auto* ok = AddButton("OkBtn", "OK", classlib::mrOk);
  ok->SetDefault(true);
  auto* cancel = AddButton("CancelBtn", "Cancel", classlib::mrCancel);
  cancel->SetCancel(true);
  // The width is set before PlaceRow; the height is set again once the button row's height is
  // known.
  SetClientSize(width + 2 * m, top);
  const int rowTop = FImage->Top() + FImage->Height() + Gap();
  const int row = PlaceRow({ok, cancel}, rowTop);
  SetClientSize(width + 2 * m, rowTop + row + m);
}

TPoint TScreenshotEditor::ToPicture(int x, int y) const {
  const classlib::TRect at = FImage->PictureRect();
  // With nothing shown, every point maps to the picture's origin.
  if (at.Empty()) return {};
  // Scales by picture pixels per shown unit and rounds down; a 1000-pixel-wide picture shown 500
  // wide maps at.Left + 7 to pixel 14.
  return {static_cast<int>(std::floor(double(x - at.Left) * FPicture.Width() / at.Width())),
          static_cast<int>(std::floor(double(y - at.Top) * FPicture.Height() / at.Height()))};
}

classlib::TRect TScreenshotEditor::Area(TPoint from, TPoint to) const {
  const classlib::TRect at = FImage->PictureRect();
  if (at.Empty()) return {};
  // Maps a control coordinate to a picture coordinate, rounding down for the near edges and up for
  // the far ones, so partly covered pixels are included.
  auto edge = [](int v, int origin, int shown, int size, bool up) {
    const double pixel = double(v - origin) * size / shown;
    return static_cast<int>(up ? std::ceil(pixel) : std::floor(pixel));
  };
  const int x0 = std::min(from.X, to.X), x1 = std::max(from.X, to.X);
  const int y0 = std::min(from.Y, to.Y), y1 = std::max(from.Y, to.Y);
  // The far edges stay at least one past the near ones, so a click without movement still covers
  // one pixel; at double size (1000 pixels shown 2000 wide), control offsets 3 and 5 give 1 and 3.
  return {edge(x0, at.Left, at.Width(), FPicture.Width(), false),
          edge(y0, at.Top, at.Height(), FPicture.Height(), false),
          std::max(edge(x1, at.Left, at.Width(), FPicture.Width(), true),
                   edge(x0, at.Left, at.Width(), FPicture.Width(), false) + 1),
          std::max(edge(y1, at.Top, at.Height(), FPicture.Height(), true),
                   edge(y0, at.Top, at.Height(), FPicture.Height(), false) + 1)};
}

// Only the left button starts a drag; FLast is set too, so the first line segment begins at the
// press point.
void TScreenshotEditor::MouseDown(classlib::TObject*, classlib::TMouseButton button, int x, int y) {
  if (button != classlib::TMouseButton::mbLeft) return;
  FDragging = true;
  FFrom = FLast = {x, y};
}

void TScreenshotEditor::MouseMove(classlib::TObject*, int x, int y) {
  if (!FDragging) return;
  if (FDraw->Checked()) {
    // Thick enough, in the picture's pixels, to cover a line of text.
    const classlib::TRect at = FImage->PictureRect();
    // scale is shown units per picture pixel; the line is 6 shown units wide in picture pixels, at
    // least 4, so a picture shown at half size gets 12 pixels.
    const double scale = at.Empty() ? 1.0 : double(at.Width()) / std::max(1, FPicture.Width());
    DrawLine(FPicture, ToPicture(FLast.X, FLast.Y), ToPicture(x, y),
             std::max(4, int(std::lround(6.0 / scale))), classlib::PixelOf(0, 0, 0));
    // Each segment goes into FPicture at once and is handed back to the image control to be seen.
    FImage->SetPicture(FPicture);
  } else {
    // The rectangle to black out, shown dark while it is dragged.
    classlib::TBitmap shown = FPicture;
    // The preview is drawn on a copy; FPicture changes only on release.
    shown.FillRect(Area(FFrom, {x, y}), classlib::PixelOf(64, 64, 64));
    FImage->SetPicture(std::move(shown));
  }
  // Kept for both tools, though only drawing reads it.
  FLast = {x, y};
}

void TScreenshotEditor::MouseUp(classlib::TObject*, classlib::TMouseButton button, int x, int y) {
  // A release with no press before it is ignored.
  if (button != classlib::TMouseButton::mbLeft || !FDragging) return;
  FDragging = false;
  // Whole picture pixels: every pixel the rectangle touches goes black.
  if (!FDraw->Checked() && (x != FFrom.X || y != FFrom.Y))
    FPicture.FillRect(Area(FFrom, {x, y}), classlib::PixelOf(0, 0, 0));
  // Setting FPicture again replaces the grey preview, also when a zero-length drag filled nothing.
  FImage->SetPicture(FPicture);
}

}  // namespace crashreport::detail

// The small editor in which the user blacks out or draws over what of the
// screenshot should not go with the report: a form of the class library.
#pragma once

#include "box_forms_p.h"
#include "classlib/extctrls.h"
#include "classlib/graphics.h"

namespace crashreport::detail {

struct TPoint {
  int X = 0, Y = 0;
};

// "ScreenshotEditor": the picture at a scale that fits the screen
// ("EditImage"); a drag blacks out its rectangle ("BlackOutTool") or draws
// a black line along the pointer ("DrawTool"), in the picture's own pixels.
// OK keeps the edits.
class TScreenshotEditor : public TBoxForm {
 public:
  explicit TScreenshotEditor(const classlib::TBitmap& picture);
  // The picture as edited.
  const classlib::TBitmap& Picture() const { return FPicture; }

 private:
  // A point of the image control in the picture's pixels.
  TPoint ToPicture(int x, int y) const;
  void MouseDown(classlib::TObject*, classlib::TMouseButton button, int x, int y);
  void MouseMove(classlib::TObject*, int x, int y);
  void MouseUp(classlib::TObject*, classlib::TMouseButton button, int x, int y);
  // The rectangle of picture pixels between two points of the control,
  // every pixel it touches.
  classlib::TRect Area(TPoint from, TPoint to) const;

  classlib::TBitmap FPicture;
  classlib::TImage* FImage = nullptr;
  classlib::TRadioButton* FDraw = nullptr;
  bool FDragging = false;
  TPoint FFrom, FLast;  // the control's coordinates
};

// Draws a line of the given width (in pixels) with round ends into picture.
void DrawLine(classlib::TBitmap& picture, TPoint from, TPoint to, int width, classlib::TPixel colour);

}  // namespace crashreport::detail

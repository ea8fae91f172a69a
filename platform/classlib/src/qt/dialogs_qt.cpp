// The message box, its icons and the clipboard on Qt.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib_p.h"
#include "screen_p.h"

namespace classlib {
namespace {

// Maps the class library's button set to Qt's standard buttons. mbOK, and any value not listed,
// gives Ok alone.
QMessageBox::StandardButtons ButtonsOf(TMsgDlgButtons buttons) {
  switch (buttons) {
    case TMsgDlgButtons::mbOK:
      break;
    case TMsgDlgButtons::mbOKCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case TMsgDlgButtons::mbYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case TMsgDlgButtons::mbYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TMsgDlgButtons::mbRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
    case TMsgDlgButtons::mbAbortRetryIgnore:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
  }
  return QMessageBox::Ok;
}

// mtInformation, and any value not listed, gives the Information icon.
QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtInformation:
      break;
  }
  return QMessageBox::Information;
}

// Maps the dialog type to the style's pixmap with the same choices as IconOf, so MessageIcon draws
// the picture the box itself would show.
QStyle::StandardPixmap StandardIconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
      return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtConfirmation:
      return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtInformation:
      break;
  }
  return QStyle::SP_MessageBoxInformation;
}

// exec() returns the standard button that was clicked. Cancel, and any value not listed, gives
// mrCancel.
TModalResult ResultOf(int button) {
  switch (button) {
    case QMessageBox::Ok:
      return mrOk;
    case QMessageBox::Yes:
      return mrYes;
    case QMessageBox::No:
      return mrNo;
    case QMessageBox::Retry:
      return mrRetry;
    case QMessageBox::Abort:
      return mrAbort;
    case QMessageBox::Ignore:
      return mrIgnore;
    default:
      return mrCancel;
  }
}

// Returning true stops every Escape key press before it reaches the watched object; all other
// events pass through.
class TEscapeFilter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

}  // namespace

// Shows a modal box and blocks until it closes, then returns the modal result that matches the
// clicked button.
TModalResult MessageBox(const std::string& title, const std::string& text, TMsgDlgButtons buttons,
                        TMsgDlgType type) {
  // Screen may be absent or have no active form; the main form is used then. With neither, the box
  // has no parent window.
  TForm* owner = Screen && Screen->ActiveForm() ? Screen->ActiveForm() : Application->MainForm();
  QMessageBox box(IconOf(type), QString::fromStdString(title), QString::fromStdString(text),
                  ButtonsOf(buttons), owner ? owner->Widget() : nullptr);
  box.setObjectName("classlib.messagebox");
  // The text is always shown literally, even where it looks like rich text.
  box.setTextFormat(Qt::PlainText);
  // Escape: Cancel where there is one, OK in a box with OK alone, and
  // nothing otherwise (Qt would take No or Abort).
  TEscapeFilter filter;
  if (buttons == TMsgDlgButtons::mbYesNo || buttons == TMsgDlgButtons::mbAbortRetryIgnore)
    box.installEventFilter(&filter);
  return ResultOf(box.exec());
}

// Returns the style's standard icon for the type as a size-by-size ARGB bitmap, or an empty bitmap
// when the style gives no picture.
TBitmap MessageIcon(TMsgDlgType type, int size) {
  // For example, 0 becomes 1 and 1000 becomes 256.
  size = std::clamp(size, 1, 256);
  const QIcon icon = QApplication::style()->standardIcon(StandardIconOf(type));
  // In device pixels: a ratio of 1, whatever the screen's.
  QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
  if (image.isNull()) return {};
  if (image.size() != QSize(size, size)) {
    // The icon may come smaller than asked (QIcon never scales a picture up).
    image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(size, size, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    // Centres a non-square result. For example, a 32x24 picture asked at 48 scales to 48x36 and is
    // drawn at (0, 6), leaving six transparent rows above and below it.
    QPainter(&square).drawImage((size - image.width()) / 2, (size - image.height()) / 2, image);
    image = square;
  }
  return BitmapOf(image.convertToFormat(QImage::Format_ARGB32));
}

// Reports success whatever the clipboard does with the text.
bool SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return true;
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

// True on the X11 and Wayland platforms, where the program that set the clipboard serves its text.
// False when there is no GUI application.
bool ClipboardGoesWithProgram() {
  if (!qGuiApp) return false;
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

bool ClipboardOwned() { return QGuiApplication::clipboard()->ownsClipboard(); }

// Asks the X server whether the CLIPBOARD_MANAGER selection has an owner. Without an X11
// connection, or when a reply fails, this gives false. Both replies are freed with free().
bool ClipboardManagerRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const char name[] = "CLIPBOARD_MANAGER";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  bool runs = false;
  if (atom && atom->atom != XCB_NONE) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
  }
  std::free(atom);
  return runs;
}

// Sets the text. Where the program must serve it and no manager will take it, this waits up to
// maxMs for another program to take ownership. Returns false only when ownership was not gained
// right after setting.
bool KeepClipboardText(const std::string& text, int maxMs) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QString::fromStdString(text));
  if (!ClipboardGoesWithProgram()) return true;
  if (!clipboard->ownsClipboard()) return false;
  // Ending hands the text to the manager.
  if (ClipboardManagerRuns()) return true;
  QEventLoop loop;
  // A negative maxMs counts as 0, so the loop ends as soon as it starts running events.
  QTimer::singleShot(std::max(0, maxMs), &loop, &QEventLoop::quit);
  // Ends the wait early once another program owns the clipboard; changes to the selection or find
  // buffer are ignored.
  QObject::connect(clipboard, &QClipboard::changed, &loop, [&loop, clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) loop.quit();
  });
  // Taken before the watch began: nothing left to serve.
  if (clipboard->ownsClipboard()) loop.exec();
  return true;
}

}  // namespace classlib

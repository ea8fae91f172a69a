// The message box and the clipboard on Qt.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>

#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/dialogs.h"
#include "classlib_p.h"

namespace classlib {
namespace {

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

class TEscapeFilter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    return event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
  }
};

}  // namespace

TModalResult MessageBox(const std::string& title, const std::string& text, TMsgDlgButtons buttons,
                        TMsgDlgType type) {
  TForm* owner = Screen && Screen->ActiveForm() ? Screen->ActiveForm() : Application->MainForm();
  QMessageBox box(IconOf(type), QString::fromStdString(title), QString::fromStdString(text),
                  ButtonsOf(buttons), owner ? owner->Widget() : nullptr);
  box.setObjectName("classlib.messagebox");
  box.setTextFormat(Qt::PlainText);
  // Escape: Cancel where there is one, OK in a box with OK alone, and
  // nothing otherwise (Qt would take No or Abort).
  TEscapeFilter filter;
  if (buttons == TMsgDlgButtons::mbYesNo || buttons == TMsgDlgButtons::mbAbortRetryIgnore)
    box.installEventFilter(&filter);
  return ResultOf(box.exec());
}

bool SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return true;
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

}  // namespace classlib

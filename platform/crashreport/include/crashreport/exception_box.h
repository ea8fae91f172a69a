// The crash reporter's boxes over Qt widgets: the exception box, the waiting
// box, the report view and the plain message box (presentation 3). Needs a
// QApplication; main thread only.
#pragma once

#include <functional>

#include "crashreport/reporter.h"

class QDialog;

namespace crashreport {

namespace detail {
struct TCrashBoxMessage;
}

// Object names of the box's widgets, for tests and accessibility tools:
// "ExceptionBox" (the dialog), "SendBtn", "SaveBtn", "PrintBtn", "ShowBtn",
// "ContinueBtn", "RestartBtn", "CloseBtn", "NoteLabel", "MessageLabel";
// "WaitBox"; "ReportView" (the report text dialog); "MessageBox".

class TQtPresenter : public TPresenter {
 public:
  void ShowWait(const std::string& title, const std::string& text) override;
  void HideWait() override;
  TBoxAnswer ShowExceptionBox(const TBoxModel& box) override;
  void ShowMessage(const std::string& title, const std::string& text, const std::string& okText) override;
  void PutOnClipboard(const std::string& text) override;

 private:
  QDialog* FWait = nullptr;
};

// Test seam: when set, called with each box (exception box, report view,
// message box) once it is shown and its event loop runs; the hook answers by
// clicking a button. nullptr (the default) leaves the user to answer.
using TBoxHook = std::function<void(QDialog& box)>;
void SetBoxHookForTesting(TBoxHook hook);

// quorvik-crashbox's box for a fatal crash that the crash helper reported
// in message: the exception box with continuing disabled, the helper's note
// and the report, the report put on the clipboard (AutoClip). "restart
// application" starts message.RestartPath afresh with message.Arguments and
// says so in a message box when it cannot. Returns the user's answer.
TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message);

}  // namespace crashreport

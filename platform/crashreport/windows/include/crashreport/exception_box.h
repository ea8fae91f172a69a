// The crash reporter's boxes over Qt widgets: the exception box, the waiting
// box, the report view and the plain message box (presentation 3). Needs a
// QApplication; main thread only.
#pragma once

#include <QImage>
#include <functional>

#include "crashreport/reporter.h"

class QDialog;

namespace crashreport {

struct TMailContext;

namespace detail {
struct TCrashBoxMessage;
// Runs box modally; a test's hook (box_hooks_p.h) sees it first.
int RunBox(QDialog& box);
}  // namespace detail

// Object names of the box's widgets, for tests and accessibility tools:
// "ExceptionBox" (the dialog), "SendBtn", "SaveBtn", "PrintBtn", "ShowBtn",
// "ContinueBtn", "RestartBtn", "CloseBtn", "NoteLabel", "MessageLabel";
// "WaitBox"; "ReportView" (the report text dialog); "MessageBox"; for
// mailing, the assistant's, "SendBox" (progress) and "SendFailedBox".

class TQtPresenter : public TPresenter {
 public:
  void ShowWait(const std::string& title, const std::string& text) override;
  void HideWait() override;
  TBoxAnswer ShowExceptionBox(const TBoxModel& box) override;
  void ShowMessage(const std::string& title, const std::string& text, const std::string& okText) override;
  void PutOnClipboard(const std::string& text) override;
  void TakeScreenshot(bool take) override;
  void MailWithAssistant(const std::string& assistant, const std::string& report,
                         const std::string& savedTo) override;

  // What "mail bug report" mails with: the settings (which must outlive
  // this) and the application's name; without them the button says that
  // mailing is not set up.
  void SetMailSettings(const TCrashSettings* settings, std::string appName);
  // The screenshot taken elsewhere (the crash box program takes it at its
  // start).
  void SetScreenshot(QImage screenshot) { FScreenshot = std::move(screenshot); }

 private:
  // What "mail bug report" mails report with; the user's input is added to
  // its saved entry in savedTo (when not empty).
  TMailContext MailContext(const std::string& report, const std::string& savedTo) const;

  QDialog* FWait = nullptr;
  const TCrashSettings* FSettings = nullptr;
  std::string FAppName;
  QImage FScreenshot;
};

// quorvik-crashbox's box for a fatal crash that the crash helper reported
// in message: the exception box with continuing disabled, the helper's note
// and the report, the report put on the clipboard (AutoClip). "restart
// application" starts message.RestartPath afresh with message.Arguments and
// says so in a message box when it cannot. Returns the user's answer.
TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message, const QImage& screenshot = {});

}  // namespace crashreport

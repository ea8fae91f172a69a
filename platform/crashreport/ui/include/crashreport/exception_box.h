// The crash reporter's boxes, forms of the class library: the exception box,
// the waiting box, the report view and the plain message box (presentation
// 3). Without the class library's Application they say their text on
// stderr. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "classlib/graphics.h"
#include "crashreport/box_model.h"

namespace classlib {
class TForm;
}  // namespace classlib

namespace crashreport {

struct TMailContext;

namespace detail {
struct TCrashBoxMessage;
}  // namespace detail

// Names of the boxes and their controls, for tests and accessibility tools:
// "ExceptionBox" (the form), "SendBtn", "SaveBtn", "PrintBtn", "ShowBtn",
// "ContinueBtn", "RestartBtn", "CloseBtn", "NoteLabel", "MessageLabel",
// "ReportText"; "WaitBox"; "ReportView" (the report text) with "OkBtn";
// "MessageBox"; for mailing, the assistant's, "SendBox" (progress),
// "SendFailedBox" and "SentBox".

class TBoxPresenter : public TPresenter {
 public:
  TBoxPresenter() = default;
  TBoxPresenter(const TBoxPresenter&) = delete;
  TBoxPresenter& operator=(const TBoxPresenter&) = delete;
  ~TBoxPresenter() override;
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
  // mailing is not available. Mailing is mail_flow.h's, which defines this.
  void SetMailSettings(const TCrashSettings* settings, std::string appName);
  // The screenshot taken elsewhere (the crash box program takes it at its
  // start).
  void SetScreenshot(classlib::TBitmap screenshot);
  // Waits for a mail on its way (sent in the background) before the program
  // ends; at once when there is none.
  void WaitForMail() {
    if (FWaitForMail) FWaitForMail();
  }

 private:
  // Mails report over parent with the assistant called assistant (empty:
  // the settings' SendAssis); the user's input is added to its saved entry
  // in savedTo (when not empty). Empty without mail settings.
  std::function<void(classlib::TForm* parent, const std::string& report, const std::string& savedTo,
                     const std::string& assistant)>
      FMail;
  // What a box that mailed leaves behind when it ends (mail_flow.h:
  // KeepUntilMailEnds), and the wait for the mail before the program ends.
  std::function<void(std::unique_ptr<classlib::TForm>)> FKeepBox;
  std::function<void()> FWaitForMail;

  classlib::TForm* FWait = nullptr;
  std::shared_ptr<const classlib::TBitmap> FScreenshot;  // null: none
  std::string FOnClipboard;                              // what this put on the clipboard
};

// Loads what the boxes need before the first is shown (the fonts, the
// icon), so that it comes up sooner: the first text measured reads the
// font configuration, and the first icon looks through the icon theme.
// caption: a text like the first box's. Needs the class library's unit.
void PrepareBoxes(const std::string& caption);

// The box of a fatal crash that the crash helper reported in message, on
// both systems: the plain message box of presentation 3, the assistant of
// presentation 1 (which mails the report), or else the exception box with
// continuing disabled, the helper's note and the report; the report put on
// the clipboard (AutoClip). "restart application" calls restart, which
// starts the program afresh or says why not (*error); the box then says so
// in a message box. Returns the user's answer (Close but for a restart).
using TRestart = std::function<bool(std::string* error)>;
TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message, const TRestart& restart,
                        classlib::TBitmap screenshot = {});

}  // namespace crashreport

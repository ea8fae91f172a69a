// The box of a fatal crash (exception_box.h: ShowCrashBox), shown by
// quorvik-crashbox on Linux and by the crash helper itself on Windows.
#include "crashreport/box_model.h"
#include "crashreport/exception_box.h"

namespace crashreport {

// A message in the crash record replaces the whole box: it shows under the expanded title bar with
// an OK button, and the answer is Close whatever the user does.
TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message, const TRestart& restart,
                        classlib::TBitmap screenshot) {
  TBoxPresenter presenter;
  presenter.SetMailSettings(&settings, appName);
  presenter.SetScreenshot(std::move(screenshot));
  if (!message.Message.empty()) {
    presenter.ShowMessage(settings.Expanded("TitleBar", appName), message.Message, settings.Text("OkBtnTxt"));
    return TBoxAnswer::Close;
  }
  TBoxModel box = MakeFatalBoxModel(settings, appName, message);
  // The report goes on the clipboard before any box shows, so the box can check it against the
  // text the presenter last put there.
  if (settings.Bool("AutoClip") && !box.Report.empty()) presenter.PutOnClipboard(box.Report);
  // A named assistant skips the exception box: it mails at once, and the answer comes only after
  // the mail ends or is cancelled.
  if (!message.Assistant.empty()) {
    presenter.MailWithAssistant(message.Assistant, box.Report, box.SavedTo);
    presenter.WaitForMail();
    return TBoxAnswer::Close;
  }
  TBoxAnswer answer = presenter.ShowExceptionBox(box);
  if (answer != TBoxAnswer::Restart) return answer;
  std::string error;
  // A failed restart shows its error, but the answer stays Restart.
  if (!restart(&error)) presenter.ShowMessage(box.Title, error, box.OkText);
  return answer;
}

}  // namespace crashreport

// quorvik-crashbox's exception box for a fatal crash, and the restart it
// may ask for.
#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>

#include "crashreport/crash_box_message_p.h"
#include "crashreport/exception_box.h"

namespace crashreport {

// With Restart chosen, the answer is returned even when the new program could not be started; the
// failure then reaches the user through stderr and a message box.
TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message, classlib::TBitmap screenshot) {
  TBoxPresenter presenter;
  presenter.SetMailSettings(&settings, appName);
  presenter.SetScreenshot(std::move(screenshot));
  TBoxModel box = MakeBoxModel(settings, appName);
  // CanContinue false leaves the Continue button disabled, and closing the window then answers
  // Close.
  box.CanContinue = false;
  box.Note = message.Note;
  box.Report = message.Report;
  box.SavedTo = message.SavedTo;
  // The report opens inside the box only when there is one, and then only if the message says it
  // appears nowhere else or AutoShowBugRep is set; an empty report never opens at once.
  box.ShowReportAtOnce = !box.Report.empty() && (message.ReportOnlyHere || settings.Bool("AutoShowBugRep"));
  if (settings.Bool("AutoClip")) presenter.PutOnClipboard(box.Report);
  TBoxAnswer answer = presenter.ShowExceptionBox(box);
  if (answer == TBoxAnswer::Restart) {
    // Nothing of this process goes to the new one.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    std::string error;
    if (!detail::StartProgram(message.RestartPath, message.Arguments, message.Executable, &error)) {
      std::fprintf(stderr, "quorvik-crashbox: %s\n", error.c_str());
      presenter.ShowMessage(box.Title, error, box.OkText);
    }
  }
  return answer;
}

}  // namespace crashreport

// What the exception box shows, made from the settings, and the presenter
// through which the reporter shows its boxes (exception_box.h implements it
// with the class library's forms). Platform-free: the Windows program's
// boxes use it as the Linux program's do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crashreport/box_message_p.h"
#include "crashreport/settings.h"

namespace crashreport {

enum class TBoxAnswer { Continue, Restart, Close };

struct TBoxButton {
  std::string Id;    // "Send", "Save", "Print", "Show", "Continue", "Restart", "Close"
  std::string Text;  // with '&' before the accelerator letter
};

// What the exception box shows.
struct TBoxModel {
  std::string Title;
  std::string Text;
  std::vector<TBoxButton> Buttons;  // visible buttons only, in this order
  int Focused = 0;                  // index into Buttons (FocusedBtn, clamped)
  bool CanContinue = true;          // false: "continue" is shown but disabled
  std::string Note;                 // under the text: why continuing is impossible; a failed save, or
                                    // where the report went when not to the usual file
  std::string Report;               // for "show bug report"
  // The file that holds Report (empty: not saved), where the contact and
  // the details given when it is mailed are added to it.
  std::string SavedTo;
  // The report is shown in the box itself, not only on request: it was not
  // saved (the box and the clipboard are then the only places it exists),
  // or the settings ask for it (AutoShowBugRep).
  bool ShowReportAtOnce = false;
  std::string OkText, DetailsText;  // texts of the report view's buttons
};

// The box for an error, from the settings: title with %appname% made appName,
// the visible buttons in the order send, save, print, show, continue,
// restart, close, the focused button FocusedBtn counted among those.
TBoxModel MakeBoxModel(const TCrashSettings& settings, std::string_view appName);

// The box of a fatal crash, from the helper's message: continuing
// disabled, the note, the report (shown at once when the box is the only
// place it exists, or the settings ask for it), and the file that holds it.
TBoxModel MakeFatalBoxModel(const TCrashSettings& settings, std::string_view appName,
                            const detail::TCrashBoxMessage& message);

class TPresenter {
 public:
  virtual ~TPresenter() = default;
  // The waiting box while a report is prepared; HideWait removes it.
  virtual void ShowWait(const std::string& title, const std::string& text) = 0;
  virtual void HideWait() = 0;
  // Shows the exception box modally until the user picks continue, restart or
  // close (show and mail are handled inside the box).
  virtual TBoxAnswer ShowExceptionBox(const TBoxModel& box) = 0;
  // Presentation 3: a plain message box with the error's message and OK.
  virtual void ShowMessage(const std::string& title, const std::string& text, const std::string& okText) = 0;
  virtual void PutOnClipboard(const std::string& text) = 0;
  // The screen as it is when an error is handled, before any box covers it,
  // for "mail bug report"; take false: the error's rule wants none.
  virtual void TakeScreenshot(bool take) { (void)take; }
  // Presentation 1: the assistant called assistant, then mailing report,
  // with no exception box. savedTo: as TBoxModel's SavedTo.
  virtual void MailWithAssistant(const std::string& assistant, const std::string& report,
                                 const std::string& savedTo) {
    (void)assistant;
    (void)report;
    (void)savedTo;
  }
};

}  // namespace crashreport

// "mail bug report": the Send Assistant, then the report and the screenshot
// mailed by the allowed routes on a thread of their own, with the progress
// box "Sending bug report..." showing each step, then what became of the
// mail. Forms of the class library; main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "classlib/forms.h"
#include "classlib/graphics.h"
#include "crashreport/settings.h"

namespace crashreport {

// What "mail bug report" needs besides the report.
struct TMailContext {
  const TCrashSettings* Settings = nullptr;
  std::string AppName;
  // The whole screen when the error was handled; null: none (NoScrShot).
  // Shared, not copied: it is megabytes, and every box holds the context.
  std::shared_ptr<const classlib::TBitmap> Screenshot;
  // Called once the assistant has finished, before sending, with the report
  // as it is mailed (the user's input added, AddUserInput); may be empty.
  std::function<void(const std::string& withUserInput)> UserInputGiven;
};

// Runs the assistant called assistant (by default the one the settings name
// for sending, SendAssis) over parent, then mails report with the user's
// input (AddUserInput) and, when chosen, the screenshot as an indexed PNG.
// Cancel in the assistant sends nothing; an assistant that does not exist
// sends without one. The mail goes on a thread of its own; with
// SendInBackgr MailReport returns once it has started, and parent (the
// exception box) and the program stay usable meanwhile; without, it returns
// when the send has ended. The progress box "SendBox" shows each step, and
// its Cancel (or Escape, or closing it) stops the send within about a
// second. When the send has ended, the same box says where the mail went
// and to whom ("SentBox", with an OK button, not waited for); when no route
// worked, the modal "SendFailedBox" says so. The report file is not
// touched. Returns false when the assistant was cancelled.
bool MailReport(classlib::TForm* parent, const TMailContext& context, const std::string& report,
                const std::string& assistant = {});

// Whether a mail of MailReport is still on its way.
bool MailInProgress();

// The sending box belongs to the form MailReport was given (the exception
// box), so that it stays above that form: a form that ends while the box
// is still there (sending, or saying where the mail went) is handed here,
// hidden, and freed with the last such box. Freed at once otherwise.
void KeepUntilMailEnds(std::unique_ptr<classlib::TForm> form);

// Runs the event loop until every mail of MailReport has ended (sent,
// failed with its box answered, or cancelled): before the program or the
// crash box ends, which would cut a send off. Each send is bounded by the
// mail's own limits (TRoutes, TSmtpOptions), and its progress box can
// cancel it.
void WaitForMail();

}  // namespace crashreport

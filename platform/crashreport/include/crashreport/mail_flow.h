// "mail bug report": the Send Assistant, then the report and the screenshot
// mailed by the allowed routes on a thread of their own, with the progress
// box "Sending bug report..." showing each step and the failure text when no
// route worked. Qt; main thread.
#pragma once

#include <QImage>
#include <functional>
#include <string>

#include "crashreport/settings.h"

class QWidget;

namespace crashreport {

// What "mail bug report" needs besides the report.
struct TMailContext {
  const TCrashSettings* Settings = nullptr;
  std::string AppName;
  QImage Screenshot;  // the whole screen when the error was handled; null: none (NoScrShot)
  // Called once the assistant has finished, before sending, with the report
  // as it is mailed (the user's input added, AddUserInput); may be empty.
  std::function<void(const std::string& withUserInput)> UserInputGiven;
};

// Runs the assistant called assistant (by default the one the settings name
// for sending, SendAssis) over parent, then mails report with the user's
// input (AddUserInput) and, when chosen, the screenshot as an indexed PNG.
// Cancel in the assistant sends nothing; an assistant that does not exist
// sends without one. Cancel (or Escape) in the progress box stops the send
// within about a second, with no failure box. The report file is not
// touched. Returns true when the mail went out.
bool MailReport(QWidget* parent, const TMailContext& context, const std::string& report,
                const std::string& assistant = {});

}  // namespace crashreport

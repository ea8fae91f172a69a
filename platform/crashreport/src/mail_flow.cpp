/*
 * Sends a crash report by mail. It first runs the assistant the caller names, or the one SendAssis
 * names, to gather the user's contact and details. It then builds a TMail from the settings and
 * those answers, and runs SendMail on a worker thread while a window-modal progress box shows each
 * step's text from the settings. The GUI thread waits in a local event loop that the worker quits;
 * step texts are queued back to the GUI thread. A failure that was not a cancellation ends in a
 * warning box listing each failure.
 */
#include "crashreport/mail_flow.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "crashreport/assistant.h"
#include "crashreport/exception_box.h"
#include "crashreport/mail.h"
#include "crashreport/report.h"
#include "crashreport/screenshot.h"

namespace crashreport {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Maps each send step to the setting holding its progress text; the return after the switch covers
// a value outside the enumerators.
const char* StepSetting(TSendStep step) {
  switch (step) {
    case TSendStep::PrepareAttachments:
      return "PrepAttMsg";
    case TSendStep::LookUpServer:
      return "MxLookMsg";
    case TSendStep::Connect:
      return "ConnMsg";
    case TSendStep::Authenticate:
      return "AuthMsg";
    case TSendStep::SendMail:
      return "SendMailMsg";
    case TSendStep::SetFields:
      return "FieldMsg";
    case TSendStep::SendAttachments:
      return "SendAttMsg";
    case TSendStep::Finish:
      return "SendFinalMsg";
  }
  return "SendMailMsg";
}

// The mail the settings and the user's answers make.
TMail MakeMail(const TCrashSettings& s, const std::string& report, const TAssistantResult& answers,
               const QImage& screenshot) {
  // The report attachment carries the user's answers added to the report. The screenshot is the
  // assistant's when it returned one, otherwise the captured one. It goes only if the user kept it
  // attached, as a palette PNG of ScrShotDepth bits.
  TMail mail;
  mail.To = s.Text("MailAddr");
  mail.FromName = answers.ContactName;
  mail.FromAddress = answers.ContactEmail;
  mail.Subject = s.Text("MailSubj");
  mail.Body = s.Text("MailBody");
  if (s.Bool("AttachBugRep"))
    mail.Attachments.push_back(
        {s.Text("BugRepSendAs"),
         AddUserInput(report, answers.ContactName, answers.ContactEmail, answers.Details), "text/plain"});
  const QImage& image = !answers.Screenshot.isNull() ? answers.Screenshot : screenshot;
  if (answers.AttachScreenshot && !image.isNull())
    mail.Attachments.push_back({s.Text("ScrShotSendAs"),
                                EncodeIndexedPng(image, static_cast<int>(s.Int("ScrShotDepth"))),
                                "image/png"});
  return mail;
}

}  // namespace

// Returns true only when the mail went out. Cancelling the assistant, cancelling the send, or a
// failure all return false. When no assistant is found, the mail goes without asking, with any
// screenshot attached.
bool MailReport(QWidget* parent, const TMailContext& context, const std::string& report,
                const std::string& assistant) {
  const TCrashSettings& s = *context.Settings;
  TAssistantResult answers;
  answers.AttachScreenshot = !context.Screenshot.isNull();
  if (std::optional<TAssistantDef> def =
          FindAssistant(s, assistant.empty() ? s.Text("SendAssis") : assistant)) {
    std::optional<TAssistantResult> given = RunAssistant(*def, context.Screenshot, parent);
    if (!given) return false;  // Cancel: nothing is sent
    answers = std::move(*given);
    // Runs before sending, whatever the send's outcome.
    if (context.UserInputGiven)
      context.UserInputGiven(AddUserInput(report, answers.ContactName, answers.ContactEmail, answers.Details));
  }
  TMail mail = MakeMail(s, report, answers, context.Screenshot);
  TRoutes routes;
  routes.SmtpServer = s.Bool("MailAsSmtpServer");
  routes.MailClient = s.Bool("MailViaMapi");
  routes.MailLink = s.Bool("MailViaMailto");

  // The progress box; the sending thread tells it each step.
  QDialog progress(parent);
  progress.setObjectName("SendBox");
  progress.setWindowTitle(Q(s.Expanded("SendBoxTitle", context.AppName)));
  progress.setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(&progress);
  auto* step = new QLabel(Q(s.Text("PrepAttMsg")));
  step->setObjectName("StepLabel");
  step->setMinimumWidth(280);
  layout->addWidget(step);
  // Cancel, Escape and closing the box stop the send; the report stays in
  // its file as it is.
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName("CancelBtn");
  layout->addWidget(cancel, 0, Qt::AlignRight);
  QObject::connect(cancel, &QPushButton::clicked, &progress, &QDialog::reject);
  // SendMail reads this on the sender thread through routes.Cancel. It is set by rejected, which
  // Cancel, Escape and closing all raise.
  std::atomic<bool> cancelled = false;
  routes.Cancel = &cancelled;
  QObject::connect(&progress, &QDialog::rejected, [&cancelled] { cancelled = true; });
  progress.show();

  TSendResult result;
  QEventLoop loop;
  // Queued step updates may run after this function returns; the QPointer is then null and the
  // update is skipped.
  QPointer<QLabel> label(step);
  auto onStep = [&s, label](TSendStep at) {
    QString text = Q(s.Text(StepSetting(at)));
    QMetaObject::invokeMethod(
        qApp,
        [label, text] {
          if (label) label->setText(text);
        },
        Qt::QueuedConnection);
  };
  std::thread sender([&] {
    result = SendMail(mail, routes, onStep);
    // Because the quit is queued, it still reaches the loop once exec runs, even when sending ends
    // first.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Sending on a thread of its own: the boxes stay drawn and movable
  // meanwhile; the mail's own timeouts and Cancel bound the wait.
  loop.exec();
  // The join comes before mail, routes, result and the loop, all captured by reference, go out of
  // scope.
  sender.join();
  progress.hide();
  // A cancelled send shows no box; each failure becomes one line of the details.
  if (!result.Ok && !result.Cancelled) {
    QMessageBox failed(QMessageBox::Warning, progress.windowTitle(), Q(s.Text("SendFailMsg")),
                       QMessageBox::Ok, parent);
    failed.setObjectName("SendFailedBox");
    std::string why;
    for (const std::string& f : result.Failures) why += f + "\n";
    failed.setDetailedText(Q(why));
    detail::RunBox(failed);
  }
  return result.Ok;
}

}  // namespace crashreport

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
#include <cstring>
#include <thread>

#include "crashreport/assistant.h"
#include "crashreport/exception_box.h"
#include "crashreport/indexed_png.h"
#include "crashreport/mail.h"
#include "crashreport/report.h"

namespace crashreport {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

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

classlib::TBitmap BitmapOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  classlib::TBitmap bitmap(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(bitmap.Bits() + std::size_t(y) * std::size_t(rgb.width()), rgb.constScanLine(y),
                std::size_t(rgb.width()) * 4);
  return bitmap;
}

// The mail the settings and the user's answers make.
TMail MakeMail(const TCrashSettings& s, const std::string& report, const TAssistantResult& answers,
               const QImage& screenshot) {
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
                                EncodeIndexedPng(BitmapOf(image), static_cast<int>(s.Int("ScrShotDepth"))),
                                "image/png"});
  return mail;
}

// One mail on its way: the sending thread, its progress box with Cancel, and
// the failure box when it has ended. Lives on the GUI thread from Start to
// the end of the send; kept in Sending while it runs.
class TSend : public QObject {
 public:
  static void Start(QWidget* parent, const TCrashSettings& s, const std::string& appName, TMail mail,
                    TRoutes routes) {
    static const bool waitAtQuit = [] {
      // A program that ends while a mail goes waits for it (bounded by the
      // mail's own limits, and Cancel): its end would cut the send off.
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { WaitForMail(); });
      return true;
    }();
    (void)waitAtQuit;
    auto* send = new TSend(parent, s, appName, std::move(mail), std::move(routes));
    Sending().push_back(send);
    send->FThread = std::thread([send] {
      send->FResult = SendMail(send->FMail, send->FRoutes, [send](TSendStep at) { send->Step(at); });
      QMetaObject::invokeMethod(
          send, [send] { send->Finish(); }, Qt::QueuedConnection);
    });
  }
  static std::vector<TSend*>& Sending() {
    static std::vector<TSend*> sending;
    return sending;
  }

 private:
  TSend(QWidget* parent, const TCrashSettings& s, const std::string& appName, TMail mail, TRoutes routes)
      : FSettings(s),
        FTitle(Q(s.Expanded("SendBoxTitle", appName))),
        FMail(std::move(mail)),
        FRoutes(std::move(routes)) {
    FRoutes.Cancel = &FCancelled;
    // Not modal, but a child of a modal box it comes from (the exception
    // box), so that this box is not blocked by it; once that box has
    // closed, a window of its own.
    FProgress = new QDialog(parent);
    if (auto* box = qobject_cast<QDialog*>(parent)) {
      QObject::connect(box, &QDialog::finished, FProgress, [progress = FProgress.data()] {
        progress->setParent(nullptr, Qt::Dialog);
        progress->show();
      });
    }
    FProgress->setObjectName("SendBox");
    FProgress->setWindowTitle(FTitle);
    auto* layout = new QVBoxLayout(FProgress);
    FStep = new QLabel(Q(s.Text("PrepAttMsg")));
    FStep->setObjectName("StepLabel");
    FStep->setMinimumWidth(280);
    layout->addWidget(FStep);
    // Cancel, Escape and closing the box stop the send; the report stays in
    // its file as it is.
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("CancelBtn");
    layout->addWidget(cancel, 0, Qt::AlignRight);
    QObject::connect(cancel, &QPushButton::clicked, FProgress, &QDialog::reject);
    QObject::connect(FProgress, &QDialog::rejected, this, [this] { FCancelled = true; });
    FProgress->show();
  }
  ~TSend() override { delete FProgress; }

  // On the sending thread: the step's text, shown on the GUI thread.
  void Step(TSendStep at) {
    QString text = Q(FSettings.Text(StepSetting(at)));
    QMetaObject::invokeMethod(
        this,
        [this, text] {
          if (FStep) FStep->setText(text);
        },
        Qt::QueuedConnection);
  }

  void Finish() {
    FThread.join();
    std::erase(Sending(), this);
    if (FProgress) FProgress->hide();
    if (!FResult.Ok && !FResult.Cancelled) {
      QMessageBox failed(QMessageBox::Warning, FTitle, Q(FSettings.Text("SendFailMsg")), QMessageBox::Ok,
                         QApplication::activeWindow());
      failed.setObjectName("SendFailedBox");
      std::string why;
      for (const std::string& f : FResult.Failures) why += f + "\n";
      failed.setDetailedText(Q(why));
      detail::RunBox(failed);
    }
    deleteLater();
  }

  const TCrashSettings& FSettings;
  const QString FTitle;
  TMail FMail;
  TRoutes FRoutes;
  std::atomic<bool> FCancelled = false;
  TSendResult FResult;
  std::thread FThread;
  // Gone with a parent that is no box (the program's window at its end).
  QPointer<QDialog> FProgress;
  QPointer<QLabel> FStep;
};

}  // namespace

bool MailInProgress() { return !TSend::Sending().empty(); }

void WaitForMail() {
  while (MailInProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The last send's own clean-up, queued by its end.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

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
    if (context.UserInputGiven)
      context.UserInputGiven(
          AddUserInput(report, answers.ContactName, answers.ContactEmail, answers.Details));
  }
  TRoutes routes;
  routes.SmtpServer = s.Bool("MailAsSmtpServer");
  routes.MailClient = s.Bool("MailViaMapi");
  routes.MailLink = s.Bool("MailViaMailto");
  TSend::Start(parent, s, context.AppName, MakeMail(s, report, answers, context.Screenshot),
               std::move(routes));
  // In the background (SendInBackgr): the boxes and the program stay usable
  // meanwhile, the result comes when it is there.
  if (!s.Bool("SendInBackgr")) WaitForMail();
  return true;
}

}  // namespace crashreport

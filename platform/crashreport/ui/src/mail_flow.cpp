#include "crashreport/mail_flow.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "box_forms_p.h"
#include "classlib/application.h"
#include "crashreport/assistant.h"
#include "crashreport/exception_box.h"
#include "crashreport/indexed_png.h"
#include "crashreport/mail.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "crashreport/reporter.h"

namespace crashreport {
namespace {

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
               const classlib::TBitmap& screenshot) {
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
  const classlib::TBitmap& image = !answers.Screenshot.Empty() ? answers.Screenshot : screenshot;
  if (answers.AttachScreenshot && !image.Empty())
    mail.Attachments.push_back({s.Text("ScrShotSendAs"),
                                EncodeIndexedPng(image, static_cast<int>(s.Int("ScrShotDepth"))),
                                "image/png"});
  return mail;
}

// What the box says once the mail has gone, by the route that took it.
std::string SentText(const TSendResult& result, const std::string& to) {
  if (result.Route == "mail client")
    return "The bug report is in a new mail to " + to + " in your mail program.";
  if (result.Route == "mail link") return "A mail to " + to + " was opened; it holds the bug report's text.";
  return "The bug report was sent to " + to + ".";
}

// One mail on its way: the sending thread and its box, which shows each
// step with Cancel, then what became of the mail. Lives on the main thread
// from Start to the end of the send (kept in Sending() meanwhile), then for
// as long as its box says where the mail went.
class TSend : public classlib::TObject {
 public:
  static void Start(classlib::TForm* parent, const TCrashSettings& s, const std::string& appName, TMail mail,
                    TRoutes routes) {
    // A program that ends while a mail goes waits for it (bounded by the
    // mail's own limits, and Cancel): its end would cut the send off.
    classlib::CallBeforeApplicationEnds(EndAll);
    auto* send = new TSend(parent, s, appName, std::move(mail), std::move(routes));
    Sending().push_back(send);
    Live().push_back(send);
    send->FThread = std::thread([send] {
      send->FResult = SendMail(send->FMail, send->FRoutes, [send](TSendStep at) { send->Step(at); });
      classlib::Application->Queue([send] { send->Finish(); });
    });
  }
  static std::vector<TSend*>& Sending() {
    static std::vector<TSend*> sending;
    return sending;
  }
  // Every send whose box is still there, sending or saying where the mail
  // went; and the forms that own such boxes, kept until the last is gone.
  // Before the program ends: the mails still on their way end (each bounded
  // by the mail's own limits, and Cancel), and what is left of the sends
  // (boxes saying where the mail went, the forms that own them) goes while
  // the class library still stands.
  static void EndAll() {
    WaitForMail();
    while (!Live().empty()) delete Live().back();
  }
  // Frees the send numbered serial, when it is still there.
  static void Free(unsigned serial) {
    for (TSend* send : Live())
      if (send->FSerial == serial) return delete send;
  }
  static std::vector<TSend*>& Live() {
    static std::vector<TSend*> live;
    return live;
  }
  static std::vector<classlib::TForm*>& Kept() {
    static std::vector<classlib::TForm*> kept;
    return kept;
  }

 private:
  TSend(classlib::TForm* parent, const TCrashSettings& s, const std::string& appName, TMail mail,
        TRoutes routes)
      : FSettings(s),
        FTitle(s.Expanded("SendBoxTitle", appName)),
        FMail(std::move(mail)),
        FRoutes(std::move(routes)) {
    FRoutes.Cancel = &FCancelled;
    // Not modal, and owned by the box it comes from (the exception box): it
    // stays above it, takes input while that box is modal, and goes with it
    // (KeepUntilMailEnds). Without one, a window of its own.
    FOwnedBox.reset(new detail::TBoxForm(parent, "SendBox", FTitle));
    FBox = FOwnedBox.get();
    if (parent) FOwnedBox.release();
    const int m = FBox->Margin();
    FStep = FBox->Add<classlib::TLabel>("StepLabel");
    FStep->SetWordWrap(true);
    FStep->SetCaption(s.Text("PrepAttMsg"));
    FButton = FBox->AddButton("CancelBtn", "Cancel");
    FButton->SetCancel(true);
    const int width = FBox->Scale(320);
    FStep->SetBounds(m, m, width - 2 * m, FBox->Scale(40));
    FBox->SetClientSize(width, FBox->Scale(100));
    const int row = FBox->PlaceRow({FButton}, 0);
    FButton->SetBounds(width - m - FButton->Width(), FStep->Top() + FStep->Height() + FBox->Gap(),
                       FButton->Width(), row);
    FBox->SetClientSize(width, FButton->Top() + row + m);
    // Cancel, Escape and closing the box stop the send; the report stays in
    // its file as it is.
    FButton->OnClick = classlib::TNotifyEvent::Of<&TSend::CancelClick>(this);
    FBox->OnClose = classlib::TNotifyEvent::Of<&TSend::BoxClosed>(this);
    FBox->Show();
  }
  ~TSend() override {
    std::erase(Live(), this);
    if (Live().empty()) {
      // The boxes the sends' boxes belonged to can go now.
      for (classlib::TForm* form : Kept()) delete form;
      Kept().clear();
    }
  }

  // On the sending thread: the step's text, shown on the main thread.
  void Step(TSendStep at) {
    std::string text = FSettings.Text(StepSetting(at));
    classlib::Application->Queue([this, text] {
      if (!FDone) FStep->SetCaption(text);
    });
  }

  void CancelClick(classlib::TObject*) {
    if (FDone) {
      FBox->Hide();
      BoxClosed(nullptr);
      return;
    }
    FCancelled = true;
    FStep->SetCaption("Cancelling...");
    FButton->SetEnabled(false);
  }
  void BoxClosed(classlib::TObject*) {
    if (!FDone) {
      FCancelled = true;
      return;
    }
    // The box said where the mail went and was closed: nothing of this
    // send is left.
    classlib::Application->Queue([serial = FSerial] { Free(serial); });
  }

  void Finish() {
    FThread.join();
    FDone = true;
    std::erase(Sending(), this);
    if (FResult.Ok) {
      // The box stays, saying where the mail went, until the user closes it.
      FBox->SetName("SentBox");
      FButton->SetName("OkBtn");
      FStep->SetCaption(SentText(FResult, FMail.To));
      FButton->SetCaption("OK");
      FButton->SetEnabled(true);
      FButton->SetDefault(true);
      FBox->SetActiveControl(FButton);
      return;
    }
    FBox->Hide();
    if (!FResult.Cancelled) {
      std::string why;
      for (const std::string& f : FResult.Failures) why += f + "\n";
      detail::TMessageForm failed("SendFailedBox", FTitle, FSettings.Text("SendFailMsg"),
                                  FSettings.Text("OkBtnTxt"), classlib::TMsgDlgType::mtWarning, why,
                                  FSettings.Text("DetailsBtnTxt"));
      detail::RunBox(failed);
    }
    delete this;
  }

  const TCrashSettings& FSettings;
  const std::string FTitle;
  TMail FMail;
  TRoutes FRoutes;
  std::atomic<bool> FCancelled = false;
  TSendResult FResult;
  std::thread FThread;
  bool FDone = false;
  const unsigned FSerial = NextSerial();
  static unsigned NextSerial() {
    static unsigned serial = 0;
    return ++serial;
  }
  std::unique_ptr<detail::TBoxForm> FOwnedBox;  // when no form owns the box
  detail::TBoxForm* FBox = nullptr;
  classlib::TLabel* FStep = nullptr;
  classlib::TButton* FButton = nullptr;
};

}  // namespace

bool MailInProgress() { return !TSend::Sending().empty(); }

void KeepUntilMailEnds(std::unique_ptr<classlib::TForm> form) {
  if (TSend::Live().empty()) return;
  form->Hide();
  TSend::Kept().push_back(form.release());
}

void WaitForMail() {
  while (MailInProgress() && classlib::Application) {
    if (!classlib::Application->Terminated()) {
      classlib::Application->HandleMessage();
      continue;
    }
    // The program is ending (its main window closed), where the message
    // loop waits for nothing: the end of the send is looked for.
    classlib::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TBoxPresenter::SetMailSettings(const TCrashSettings* settings, std::string appName) {
  if (!settings) {
    FMail = nullptr;
    FKeepBox = nullptr;
    FWaitForMail = nullptr;
    return;
  }
  // The saved entry of the report mailed last: it outlives each mail, as
  // the box can mail the same report again.
  struct TSavedEntry {
    std::string Path, Report, Text;
  };
  auto last = std::make_shared<TSavedEntry>();
  FMail = [this, settings, last, appName = std::move(appName)](
              classlib::TForm* parent, const std::string& report, const std::string& savedTo,
              const std::string& assistant) {
    TMailContext context{settings, appName, FScreenshot, {}};
    if (!savedTo.empty()) {
      // The saved entry gains the contact and the details, as the mailed
      // copy does. It is found by its text: the report as saved, and after
      // a first mail the text that mail left there.
      const std::size_t limit = ReportFileLimit(*settings);
      context.UserInputGiven = [last, report, savedTo, limit](const std::string& withUserInput) {
        if (last->Path != savedTo || last->Report != report) *last = {savedTo, report, report};
        std::string error = AmendReport(savedTo, last->Text, withUserInput, limit);
        if (error.empty())
          last->Text = withUserInput;
        else
          std::fprintf(stderr, "crash reporter: %s\n", error.c_str());
      };
    }
    MailReport(parent, context, report, assistant);
  };
  FKeepBox = KeepUntilMailEnds;
  FWaitForMail = crashreport::WaitForMail;
}

bool MailReport(classlib::TForm* parent, const TMailContext& context, const std::string& report,
                const std::string& assistant) {
  const TCrashSettings& s = *context.Settings;
  TAssistantResult answers;
  const classlib::TBitmap none;
  const classlib::TBitmap& screenshot = context.Screenshot ? *context.Screenshot : none;
  answers.AttachScreenshot = !screenshot.Empty();
  if (std::optional<TAssistantDef> def =
          FindAssistant(s, assistant.empty() ? s.Text("SendAssis") : assistant)) {
    std::optional<TAssistantResult> given = RunAssistant(*def, screenshot);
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
  TSend::Start(parent, s, context.AppName, MakeMail(s, report, answers, screenshot), std::move(routes));
  // In the background (SendInBackgr): the boxes and the program stay usable
  // meanwhile, the result comes when it is there.
  if (!s.Bool("SendInBackgr")) WaitForMail();
  return true;
}

}  // namespace crashreport

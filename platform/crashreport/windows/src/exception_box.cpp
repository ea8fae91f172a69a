/*
 * Builds and runs the crash reporter's Qt dialogs: the exception box, a report viewer, a wait box
 * and plain messages. TQtPresenter turns a TBoxModel into a TExceptionBox, runs it through RunBox,
 * where a test hook may act on it once its event loop runs, and maps the dialog result back to a
 * TBoxAnswer. Each presenter method that shows a dialog prints to stderr instead when no
 * QApplication exists. Mailing goes through MailReport with a context from MailContext, which
 * carries the settings, app name and screenshot and, for a saved report, a callback that amends
 * the saved file. ShowCrashBox chains these for a crash and starts the program again when Restart
 * is chosen.
 */
#include "crashreport/exception_box.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

#include "box_hooks_p.h"
#include "crashreport/crash_box_message_p.h"
#include "crashreport/mail_flow.h"
#include "crashreport/screenshot.h"

namespace crashreport {
namespace {

// Set only by SetBoxHookForTesting; while non-empty, every dialog run through RunBox is handed to
// it.
TBoxHook boxHook;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

int detail::RunBox(QDialog& box) {
  // The zero-delay timer fires after exec() has started the dialog's event loop, so the hook meets
  // the box shown and can click or close it. The hook is copied into the lambda, so replacing it
  // later does not affect a box already queued.
  if (TBoxHook hook = boxHook) QTimer::singleShot(0, &box, [&box, hook] { hook(box); });
  return box.exec();
}

namespace {

int Run(QDialog& box) { return detail::RunBox(box); }

// The report, read-only, in a fixed font.
QPlainTextEdit* ReportText(const TBoxModel& model) {
  // An empty report still gets a line of text, so the view never opens blank.
  auto* text =
      new QPlainTextEdit(Q(model.Report.empty() ? "No bug report was made for this error." : model.Report));
  text->setObjectName("ReportText");
  text->setReadOnly(true);
  // No wrapping and a fixed font keep the report's columns aligned.
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return text;
}

void ShowReport(QWidget* parent, const TBoxModel& model) {
  // Lives on the stack and runs modally; the layout's widgets are children of the dialog and go
  // with it on return.
  QDialog view(parent);
  view.setObjectName("ReportView");
  view.setWindowTitle(Q(model.Title));
  auto* layout = new QVBoxLayout(&view);
  layout->addWidget(ReportText(model));
  auto* ok = new QPushButton(Q(model.OkText));
  ok->setObjectName("OkBtn");
  QObject::connect(ok, &QPushButton::clicked, &view, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  view.resize(720, 480);
  Run(view);
}

// The dialog's result is 1 plus the chosen TBoxAnswer, so 0 never stands for an answer; e.g.
// Restart ends with done(1 + int(TBoxAnswer::Restart)), and ShowExceptionBox subtracts the 1
// again.
class TExceptionBox : public QDialog {
 public:
  TExceptionBox(const TBoxModel& model, std::function<void(QWidget*)> mail)
      : FModel(model), FMail(std::move(mail)) {
    setObjectName("ExceptionBox");
    setWindowTitle(Q(model.Title));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* message = new QLabel(Q(model.Text));
    message->setObjectName("MessageLabel");
    message->setWordWrap(true);
    top->addWidget(message, 1);
    layout->addLayout(top);
    if (!model.Note.empty()) {
      auto* note = new QLabel(Q(model.Note));
      note->setObjectName("NoteLabel");
      note->setWordWrap(true);
      layout->addWidget(note);
    }
    if (model.ShowReportAtOnce) {
      // Out of the keys' way: Tab still goes from button to button.
      QPlainTextEdit* text = ReportText(model);
      text->setFocusPolicy(Qt::ClickFocus);
      text->setTabChangesFocus(true);
      text->setMinimumSize(560, 240);
      layout->addWidget(text, 1);
    }
    auto* row = new QHBoxLayout;
    QPushButton* focused = nullptr;
    // Buttons appear in model order; model.Focused is compared with that position, so an index
    // outside the list makes no button default.
    for (std::size_t i = 0; i < model.Buttons.size(); ++i) {
      const TBoxButton& b = model.Buttons[i];
      auto* button = new QPushButton(Q(b.Text));  // '&' marks the accelerator, as in the record
      button->setObjectName(Q(b.Id + "Btn"));
      // With auto-default off, Enter triggers only the one button made default below.
      button->setAutoDefault(false);
      row->addWidget(button);
      if (static_cast<int>(i) == model.Focused) focused = button;
      if (b.Id == "Continue") {
        // Continue stays in the row but cannot be pressed when the model forbids continuing.
        button->setEnabled(model.CanContinue);
        connect(button, &QPushButton::clicked, this, [this] { done(1 + int(TBoxAnswer::Continue)); });
      } else if (b.Id == "Restart") {
        connect(button, &QPushButton::clicked, this, [this] { done(1 + int(TBoxAnswer::Restart)); });
      } else if (b.Id == "Close") {
        connect(button, &QPushButton::clicked, this, [this] { done(1 + int(TBoxAnswer::Close)); });
      } else if (b.Id == "Show") {
        // Show opens the report viewer over this box; the box stays open behind it.
        connect(button, &QPushButton::clicked, this, [this] { ShowReport(this, FModel); });
      } else if (b.Id == "Send" && FMail) {
        connect(button, &QPushButton::clicked, this, [this] { FMail(this); });
      } else {
        // Saving on request and printing are hidden by the settings; their
        // assistants exist, their buttons do nothing yet.
        connect(button, &QPushButton::clicked, this, [this] {
          QMessageBox::information(this, Q(FModel.Title),
                                   "This is not available. The report is on the clipboard.");
        });
      }
    }
    layout->addLayout(row);
    // A disabled focused button, such as Continue when continuing is impossible, becomes neither
    // default nor focus proxy.
    if (focused && focused->isEnabled()) {
      focused->setDefault(true);
      setFocusProxy(focused);
    }
  }

  // Closing the window (Esc, the title bar) continues where that is possible.
  void reject() override { done(1 + int(FModel.CanContinue ? TBoxAnswer::Continue : TBoxAnswer::Close)); }

 private:
  // A copy, because the button lambdas read FModel after the constructor has returned.
  TBoxModel FModel;
  std::function<void(QWidget*)> FMail;
};

}  // namespace

// Stays in force until replaced; an empty hook switches it off.
void SetBoxHookForTesting(TBoxHook hook) { boxHook = std::move(hook); }

void TQtPresenter::ShowWait(const std::string& title, const std::string& text) {
  if (!QApplication::instance()) return;
  // A second ShowWait replaces the box the first one opened.
  HideWait();
  FWait = new QDialog(QApplication::activeWindow());
  FWait->setObjectName("WaitBox");
  FWait->setWindowTitle(Q(title));
  auto* layout = new QVBoxLayout(FWait);
  layout->addWidget(new QLabel(Q(text)));
  FWait->show();
  // Paint it now: the report is made on this thread right after.
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TQtPresenter::HideWait() {
  // With no wait box FWait is null and the delete does nothing.
  delete FWait;
  FWait = nullptr;
}

TBoxAnswer TQtPresenter::ShowExceptionBox(const TBoxModel& model) {
  if (!QApplication::instance()) {
    std::fprintf(stderr, "%s: %s\n", model.Title.c_str(), model.Text.c_str());
    // The same choice reject() makes, as if the window had been closed.
    return model.CanContinue ? TBoxAnswer::Continue : TBoxAnswer::Close;
  }
  std::function<void(QWidget*)> mail;
  // Send is wired only after SetMailSettings has given settings.
  if (FSettings)
    mail = [context = MailContext(model.Report, model.SavedTo), report = model.Report](QWidget* box) {
      MailReport(box, context, report);
    };
  TExceptionBox box(model, mail);
  int result = Run(box);
  // Positive results map back, e.g. 1 + int(Close) gives Close; a result of 0 gets the same
  // default as closing the window.
  TBoxAnswer answer =
      result > 0 ? TBoxAnswer(result - 1) : (model.CanContinue ? TBoxAnswer::Continue : TBoxAnswer::Close);
  // The program goes on while a mail goes; closing or restarting it waits
  // for the mail (or its Cancel).
  if (answer != TBoxAnswer::Continue) WaitForMail();
  return answer;
}

void TQtPresenter::ShowMessage(const std::string& title, const std::string& text, const std::string& okText) {
  if (!QApplication::instance()) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return;
  }
  // NoButton first, so the only button is the one carrying okText.
  QMessageBox box(QMessageBox::Warning, Q(title), Q(text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  box.setObjectName("MessageBox");
  QPushButton* ok = box.addButton(Q(okText), QMessageBox::AcceptRole);
  ok->setObjectName("OkBtn");
  box.setDefaultButton(ok);
  Run(box);
}

void TQtPresenter::SetMailSettings(const TCrashSettings* settings, std::string appName) {
  FSettings = settings;
  FAppName = std::move(appName);
}

void TQtPresenter::MailWithAssistant(const std::string& assistant, const std::string& report,
                                     const std::string& savedTo) {
  if (FSettings && QApplication::instance())
    MailReport(QApplication::activeWindow(), MailContext(report, savedTo), report, assistant);
}

TMailContext TQtPresenter::MailContext(const std::string& report, const std::string& savedTo) const {
  // Settings, app name and screenshot; the amend callback stays empty unless the report was saved.
  TMailContext context{FSettings, FAppName, FScreenshot, {}};
  if (savedTo.empty()) return context;
  // The saved entry gains the contact and the details, as the mailed copy
  // does. It is found by its text: the report as saved, and after a first
  // mail the text that mail left there.
  auto saved = std::make_shared<std::string>(report);
  // The size limit from the settings, passed on to every amend.
  std::size_t limit = ReportFileLimit(*FSettings);
  context.UserInputGiven = [saved, savedTo, limit](const std::string& withUserInput) {
    std::string error = AmendReport(savedTo, *saved, withUserInput, limit);
    if (error.empty())
      *saved = withUserInput;
    else
      std::fprintf(stderr, "crash reporter: %s\n", error.c_str());
  };
  return context;
}

void TQtPresenter::TakeScreenshot(bool take) {
  // An empty image when no screenshot is wanted or there is no application.
  FScreenshot = take && QApplication::instance() ? GrabScreen() : QImage();
}

TBoxAnswer ShowCrashBox(const TCrashSettings& settings, const std::string& appName,
                        const detail::TCrashBoxMessage& message, const QImage& screenshot) {
  TQtPresenter presenter;
  presenter.SetMailSettings(&settings, appName);
  presenter.SetScreenshot(screenshot);
  TBoxModel box = MakeBoxModel(settings, appName);
  // As in the other ShowCrashBox: the Continue button is disabled and closing answers Close.
  box.CanContinue = false;
  box.Note = message.Note;
  box.Report = message.Report;
  box.SavedTo = message.SavedTo;
  // The report opens inside the box only when it exists and either appears nowhere else or
  // AutoShowBugRep is set.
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

void TQtPresenter::PutOnClipboard(const std::string& text) {
  // Without an application nothing is copied.
  if (QApplication::instance()) QApplication::clipboard()->setText(Q(text));
}

}  // namespace crashreport

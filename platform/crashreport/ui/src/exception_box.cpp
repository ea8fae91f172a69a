/*
 * Builds and runs the crash reporter's boxes: the exception box, a report viewer, message boxes
 * and a wait box. TBoxPresenter is the way in. ShowExceptionBox turns a TBoxModel into a
 * TExceptionBox, runs it modally and turns its modal result back into a TBoxAnswer. Mailing goes
 * through the FMail, FKeepBox and FWaitForMail callbacks; while FMail is empty, the Send button
 * only says the feature is not available. Without classlib::Application, boxes print a line to
 * stderr instead. FOnClipboard holds the text last put on the clipboard, so the box can tell
 * whether its own report is there.
 */
#include "crashreport/exception_box.h"

#include <cstdio>
#include <memory>

#include "box_forms_p.h"
#include "classlib/application.h"
#include "classlib/clipbrd.h"
#include "classlib/extctrls.h"
#include "classlib/screen.h"

namespace crashreport {
namespace {

using detail::TBoxForm;

// The report, read-only, in a fixed font, lines as they are.
classlib::TMemo* AddReportText(TBoxForm& form, const TBoxModel& model) {
  // The memo is returned without bounds; each caller places it.
  auto* text = form.Add<classlib::TMemo>("ReportText");
  text->SetReadOnly(true);
  text->SetWordWrap(false);
  classlib::TFont font = form.Font();
  font.Name = "Courier New";
  font.Pitch = classlib::TFontPitch::fpFixed;
  text->SetFont(font);
  text->SetText(model.Report.empty() ? "No bug report was made for this error." : model.Report);
  return text;
}

void ShowReport(const TBoxModel& model) {
  // A separate modal viewer with no owner, closed by its OK button, Escape or Enter.
  TBoxForm view(nullptr, "ReportView", model.Title);
  const int m = view.Margin();
  auto* ok = view.AddButton("OkBtn", model.OkText, classlib::mrOk);
  ok->SetDefault(true);
  ok->SetCancel(true);
  // A fixed 720 by 480 area, scaled. OK sits at the bottom right, and the memo fills the rest:
  // with m = 8 and row = 25, the memo is 480 - 24 - 25 = 431 high before scaling.
  const int width = view.Scale(720), height = view.Scale(480);
  view.SetClientSize(width, height);
  const int row = view.PlaceRow({ok}, 0);
  ok->SetBounds(width - m - ok->Width(), height - m - row, ok->Width(), row);
  classlib::TMemo* text = AddReportText(view, model);
  text->SetBounds(m, m, width - 2 * m, height - 3 * m - row);
  view.SetActiveControl(ok);
  detail::RunBox(view);
}

// The user's answer as a modal result of the box.
constexpr classlib::TModalResult ResultOf(TBoxAnswer answer) { return 100 + int(answer); }

// The modal exception box. Answer buttons close it with a ResultOf value, while Show and the
// others act through OnClick and leave it open.
class TExceptionBox : public TBoxForm {
 public:
  // onClipboard: the report is on the clipboard (the box may say so).
  TExceptionBox(const TBoxModel& model, std::function<void(classlib::TForm&)> mail, bool onClipboard)
      : TBoxForm(nullptr, "ExceptionBox", model.Title),
        FModel(model),
        FMail(std::move(mail)),
        FOnClipboard(onClipboard) {
    const int m = Margin();
    std::vector<classlib::TButton*> row;
    classlib::TButton* focused = nullptr;
    // Buttons keep the model's order; the Id alone picks what each does.
    for (std::size_t i = 0; i < model.Buttons.size(); ++i) {
      const TBoxButton& b = model.Buttons[i];
      // '&' marks the accelerator, as in the record.
      classlib::TButton* button = AddButton(b.Id + "Btn", b.Text);
      if (b.Id == "Continue") {
        // Continue is still shown when the program cannot go on, but it is disabled.
        button->SetEnabled(model.CanContinue);
        button->SetModalResult(ResultOf(TBoxAnswer::Continue));
      } else if (b.Id == "Restart") {
        button->SetModalResult(ResultOf(TBoxAnswer::Restart));
      } else if (b.Id == "Close") {
        button->SetModalResult(ResultOf(TBoxAnswer::Close));
      } else if (b.Id == "Show") {
        button->OnClick = classlib::TNotifyEvent::Of<&TExceptionBox::ShowClick>(this);
      } else if (b.Id == "Send" && FMail) {
        button->OnClick = classlib::TNotifyEvent::Of<&TExceptionBox::SendClick>(this);
      } else {
        // Saving on request and printing: the build refuses settings that
        // show their buttons; should one show all the same, it says so.
        button->OnClick = classlib::TNotifyEvent::Of<&TExceptionBox::NotAvailableClick>(this);
      }
      // Focused indexes model.Buttons; a value that matches no button leaves the choice of focus
      // to the form.
      if (static_cast<int>(i) == model.Focused) focused = button;
      row.push_back(button);
    }
    // Width is the larger of a scaled minimum and the button row plus margins: a 500-wide row
    // gives 516 with m = 8, above 420.
    int width = std::max(Scale(model.ShowReportAtOnce ? 600 : 420), RowWidth(row) + 2 * m);
    // The width is fixed before any text is laid out, because the texts wrap to it; the height is
    // provisional and is replaced below.
    SetClientSize(width, Scale(200));

    // y runs down the box: icon and text, the note, the report when shown, the button row, then
    // the bottom margin.
    int y = AddIconAndText(classlib::TMsgDlgType::mtError, model.Text) + Gap();
    if (!model.Note.empty()) y += AddText("NoteLabel", model.Note, m, y, width - 2 * m)->Height() + Gap();
    if (model.ShowReportAtOnce) {
      // Out of the keys' way: Tab still goes from button to button.
      classlib::TMemo* text = AddReportText(*this, model);
      text->SetTabStop(false);
      text->SetBounds(m, y, width - 2 * m, Scale(240));
      y += text->Height() + Gap();
    }
    y += PlaceRow(row, y) + m;
    SetClientSize(width, y);
    // A disabled button (Continue when the program cannot go on) is never made default or focused.
    if (focused && focused->Enabled()) {
      focused->SetDefault(true);
      SetActiveControl(focused);
    }
  }

  TBoxAnswer Answer() const {
    // Results that no answer button set, such as those from closing the window, fall outside
    // 0..Close and take the fallback below.
    const int answer = ModalResult() - ResultOf(TBoxAnswer::Continue);
    if (answer >= 0 && answer <= int(TBoxAnswer::Close)) return TBoxAnswer(answer);
    // Closing the window (Escape, the title bar) continues where that is possible.
    return FModel.CanContinue ? TBoxAnswer::Continue : TBoxAnswer::Close;
  }

 private:
  void ShowClick(classlib::TObject*) { ShowReport(FModel); }
  // The box itself is passed as the parent, so the send box it opens is owned by it and stays
  // above it.
  void SendClick(classlib::TObject*) { FMail(*this); }
  void NotAvailableClick(classlib::TObject*) {
    detail::TMessageForm box(
        "MessageBox", FModel.Title,
        FOnClipboard ? "This is not available. The report is on the clipboard." : "This is not available.",
        FModel.OkText, classlib::TMsgDlgType::mtInformation);
    detail::RunBox(box);
  }

  // The model is copied, so the box does not depend on the caller's model after construction.
  TBoxModel FModel;
  std::function<void(classlib::TForm&)> FMail;
  bool FOnClipboard;
};

}  // namespace

// Deleting the wait form is the only cleanup the presenter needs.
TBoxPresenter::~TBoxPresenter() { HideWait(); }

// Each call replaces any earlier wait box; FWait owns the form until HideWait.
void TBoxPresenter::ShowWait(const std::string& title, const std::string& text) {
  if (!classlib::Application) return;
  HideWait();
  auto* wait = new TBoxForm(nullptr, "WaitBox", title);
  auto* label = wait->Add<classlib::TLabel>("WaitLabel");
  label->SetCaption(text);
  const int m = wait->Margin();
  const classlib::TSize size = label->PreferredSize();
  // The label is at least 240 wide, scaled, so a short text still gives a box of reasonable size.
  label->SetBounds(m, m, std::max(size.Width, wait->Scale(240)), size.Height);
  wait->SetClientSize(label->Width() + 2 * m, label->Height() + 2 * m);
  FWait = wait;
  wait->Show();
  // Paint it now: the report is made on this thread right after.
  wait->Repaint();
}

void TBoxPresenter::HideWait() {
  delete FWait;
  // Clearing the pointer turns a second HideWait into a delete of null, which does nothing.
  FWait = nullptr;
}

TBoxAnswer TBoxPresenter::ShowExceptionBox(const TBoxModel& model) {
  // Without an application, a "Title: Text" line goes to stderr, and the answer is Continue where
  // possible.
  if (!classlib::Application) {
    std::fprintf(stderr, "%s: %s\n", model.Title.c_str(), model.Text.c_str());
    return model.CanContinue ? TBoxAnswer::Continue : TBoxAnswer::Close;
  }
  std::function<void(classlib::TForm&)> mail;
  if (FMail)
    mail = [this, report = model.Report, savedTo = model.SavedTo](classlib::TForm& box) {
      FMail(&box, report, savedTo, {});
    };
  auto box =
      std::make_unique<TExceptionBox>(model, mail, !model.Report.empty() && FOnClipboard == model.Report);
  detail::RunBox(*box);
  const TBoxAnswer answer = box->Answer();
  // A sending box of the exception box's outlives it.
  if (FKeepBox) FKeepBox(std::move(box));
  // The program goes on while a mail goes; closing or restarting it waits
  // for the mail (or its Cancel).
  if (answer != TBoxAnswer::Continue && FWaitForMail) FWaitForMail();
  return answer;
}

void TBoxPresenter::ShowMessage(const std::string& title, const std::string& text,
                                const std::string& okText) {
  if (!classlib::Application) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return;
  }
  detail::TMessageForm box("MessageBox", title, text, okText);
  detail::RunBox(box);
}

void TBoxPresenter::MailWithAssistant(const std::string& assistant, const std::string& report,
                                      const std::string& savedTo) {
  if (FMail && classlib::Application)
    FMail(classlib::Screen ? classlib::Screen->ActiveForm() : nullptr, report, savedTo, assistant);
}

void TBoxPresenter::TakeScreenshot(bool take) {
  // The old screenshot is always dropped, so take = false clears an earlier one.
  FScreenshot.reset();
  if (take && classlib::Application) SetScreenshot(classlib::GrabScreen());
}

void TBoxPresenter::SetScreenshot(classlib::TBitmap screenshot) {
  // An empty bitmap is stored as null. Callers test the pointer, and mail callbacks share the
  // const bitmap.
  FScreenshot =
      screenshot.Empty() ? nullptr : std::make_shared<const classlib::TBitmap>(std::move(screenshot));
}

// Warms up fonts, style and the error icon with a throwaway button that is never shown. The
// results are discarded, so later boxes open faster.
void PrepareBoxes(const std::string& caption) {
  // A button alone, on no form: the fonts and the style are what cost.
  classlib::TButton probe(nullptr);
  classlib::TFont font = probe.Font();
  font.Height = -12;
  probe.SetFont(font);
  probe.SetCaption(caption);
  (void)probe.PreferredSize();
  (void)classlib::MessageIcon(classlib::TMsgDlgType::mtError, 32);
}

void TBoxPresenter::PutOnClipboard(const std::string& text) {
  // Cleared first: if setting the clipboard fails, no box claims that the report is there.
  FOnClipboard.clear();
  if (classlib::Application && classlib::SetClipboardText(text)) FOnClipboard = text;
}

}  // namespace crashreport

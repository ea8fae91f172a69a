/*
 * Builds and runs the bug-report assistant. FindAssistant turns an AssistantN entry into a title
 * and pages taken from the embedded page resources, and RunAssistant shows them in a
 * TAssistantDialog, returning the result only when the dialog is accepted. The dialog builds Qt
 * widgets for every page on a QStackedWidget before showing the first, recognising items by class
 * name and a few by item name (ContinueBtn, SkipBtn, RememberCheck, AttachCheck,
 * EmailProblemLabel). Show switches pages and runs only the shown page's preview timer,
 * UpdateButtons gates Continue on each text change, and Continue gathers the fields into FResult,
 * saves or forgets the contact, takes the screenshot and calls Next, which accepts after the last
 * page.
 */
#include "crashreport/assistant.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "box_hooks_p.h"
#include "crashreport/mail.h"
#include "crashreport/remembered_contact_p.h"
#include "crashreport/screenshot_editor_p.h"

namespace crashreport {
namespace {

using detail::TScreenshotView;

// Empty unless a test sets it; Run consults it for every dialog.
TAssistantHook assistantHook;

QString Q(const std::string& s) { return QString::fromStdString(s); }

int Run(QDialog& dialog) {
  // singleShot(0) defers the hook until exec's event loop runs; the hook is copied, so resetting
  // it later leaves this dialog's call alone.
  if (TAssistantHook hook = assistantHook) QTimer::singleShot(0, &dialog, [&dialog, hook] { hook(dialog); });
  return dialog.exec();
}

// The fields of an entry, blanks trimmed, empty ones kept in place (an
// empty title is an error, not a shift of the pages into its place).
std::vector<std::string> Fields(std::string_view entry) {
  // "Send | Title||A" gives Send, Title, an empty field and A; an empty entry gives one empty
  // field, never an empty vector.
  std::vector<std::string> out;
  for (;;) {
    std::size_t bar = entry.find('|');
    std::string_view field = entry.substr(0, bar);
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
    out.emplace_back(field);
    if (bar == std::string_view::npos) return out;
    entry.remove_prefix(bar + 1);
  }
}

// One page's widgets and what the assistant needs of them.
struct TPageWidgets {
  const TPage* Def = nullptr;
  QWidget* Page = nullptr;
  QPushButton *Continue = nullptr, *Skip = nullptr, *Cancel = nullptr;
  bool ContinueAllowed = true;  // as stored; the fields may hold it further
  // Each edit or memo with its item definition, in page order, for UpdateButtons and Continue to
  // read.
  std::vector<std::pair<const TPageItem*, QWidget*>> Fields;
  QCheckBox* Remember = nullptr;
  QCheckBox* Attach = nullptr;
  QLabel* EmailProblem = nullptr;  // why the address is refused
  TScreenshotView* View = nullptr;
  // Owned by the page; Show starts it and stops it when another page is shown.
  QTimer* Timer = nullptr;
  // Gets focus when the page is shown: the stored ActiveControl, else the first field.
  QWidget* Focus = nullptr;
};

// Any other kind of widget reads as empty text.
QString FieldText(QWidget* field) {
  if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(field)) return memo->toPlainText();
  return {};
}

class TAssistantDialog : public QDialog {
 public:
  // Every page is built before Show(0), so FCurrent stays out of range until then.
  TAssistantDialog(const TAssistantDef& def, const QImage& screenshot, QWidget* parent)
      : QDialog(parent), FContactPath(detail::ContactFilePath()) {
    setObjectName("Assistant");
    setAccessibleName(Q(def.Title));
    FStack = new QStackedWidget;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FStack);
    // The fixed-size constraint makes the dialog take each page's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (const TPage& page : def.Pages) FPages.push_back(Build(page, screenshot));
    Show(0);
  }

  TAssistantResult Result() const { return FResult; }

 private:
  TPageWidgets Build(const TPage& def, const QImage& screenshot) {
    TPageWidgets w;
    w.Def = &def;
    w.Page = new QWidget;
    w.Page->setObjectName(Q(def.Name));
    int grow = 0;  // a memo taller than stored pushes what is below it down
    int growBelow = 0;
    for (const TPageItem& item : def.Items) {
      QWidget* widget = nullptr;
      if (item.ClassName == "TLabel") {
        auto* label = new QLabel(Q(item.Caption), w.Page);
        if (item.Name == "EmailProblemLabel") {
          w.EmailProblem = label;
          label->setWordWrap(true);
        }
        widget = label;
      } else if (item.ClassName == "TEdit") {
        auto* edit = new QLineEdit(w.Page);
        // While pages are being built, FCurrent is still out of range, so these calls (including
        // those from filling in the remembered contact) return early.
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
        w.Fields.emplace_back(&item, edit);
        widget = edit;
      } else if (item.ClassName == "TMemo") {
        auto* memo = new QPlainTextEdit(w.Page);
        memo->setTabChangesFocus(true);
        connect(memo, &QPlainTextEdit::textChanged, this, [this] { UpdateButtons(); });
        w.Fields.emplace_back(&item, memo);
        widget = memo;
      } else if (item.ClassName == "TCheckBox") {
        auto* check = new QCheckBox(Q(item.Caption), w.Page);
        check->setChecked(item.Checked);
        if (item.Name == "RememberCheck") w.Remember = check;
        if (item.Name == "AttachCheck") w.Attach = check;
        widget = check;
      } else if (item.ClassName == "TImage") {
        auto* view = new TScreenshotView(w.Page);
        view->SetImage(screenshot);
        // Only an image whose OnClick names EditScreenshot opens the editor when clicked.
        if (item.OnClick == "EditScreenshot") view->SetOnClick([this, view] { EditScreenshot(view); });
        w.View = view;
        widget = view;
      } else if (item.ClassName == "TButton") {
        auto* button = new QPushButton(Q(item.Caption), w.Page);
        // Without auto-default only Continue is the default button, so Enter triggers Continue.
        button->setAutoDefault(false);
        button->setEnabled(item.Enabled);
        if (item.Name == "ContinueBtn") {
          w.Continue = button;
          w.ContinueAllowed = item.Enabled;
          button->setDefault(true);
          connect(button, &QPushButton::clicked, this, [this] { Continue(); });
        } else if (item.Name == "SkipBtn") {
          w.Skip = button;
          connect(button, &QPushButton::clicked, this, [this] { Next(); });
        } else if (item.Name == "CancelBtn") {
          w.Cancel = button;
          connect(button, &QPushButton::clicked, this, &QDialog::reject);
        }
        widget = button;
      }
      if (!widget) continue;
      widget->setObjectName(Q(item.Name));
      int height = item.Height;
      // needed is the stored line count times the line spacing plus frames, margins and 2; spacing
      // 16, 5 lines, frame 1 and margin 4 give 92, so a memo stored 60 high grows by 32.
      if (item.ClassName == "TMemo" && item.Lines > 1) {
        auto* memo = static_cast<QPlainTextEdit*>(widget);
        int needed = memo->fontMetrics().lineSpacing() * item.Lines + 2 * memo->frameWidth() +
                     2 * int(memo->document()->documentMargin()) + 2;
        if (needed > height) {
          grow += needed - height;
          // With several growing memos, grow adds up while growBelow keeps the bottom of the last
          // one.
          growBelow = item.Top + item.Height;
          height = needed;
        }
      }
      widget->setGeometry(item.Left, item.Top, item.Width, height);
      if (item.Name == def.ActiveControl) w.Focus = widget;
    }
    // Only direct children whose top is at or below growBelow move down; the memo and items beside
    // it stay.
    if (grow > 0)
      for (QWidget* child : w.Page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->y() >= growBelow) child->move(child->x(), child->y() + grow);
    w.Page->setFixedSize(def.Width, def.Height + grow);
    if (!w.Focus && !w.Fields.empty()) w.Focus = w.Fields.front().second;

    // A remembered contact fills the name and email line edits and checks the box; otherwise the
    // stored Checked state stands.
    if (w.Remember) {
      if (auto contact = detail::LoadContact(FContactPath)) {
        for (auto [item, field] : w.Fields) {
          auto* edit = qobject_cast<QLineEdit*>(field);
          if (!edit) continue;
          if (item->ReportAs == "contact name") edit->setText(Q(contact->Name));
          if (item->ReportAs == "contact email") edit->setText(Q(contact->Email));
        }
        w.Remember->setChecked(true);
      }
    }
    if (w.View) {
      if (w.Attach) {
        // Without a screenshot the box is unchecked and disabled, so nothing can be attached.
        if (screenshot.isNull()) {
          w.Attach->setChecked(false);
          w.Attach->setEnabled(false);
        }
        w.View->setEnabled(w.Attach->isChecked());
        connect(w.Attach, &QCheckBox::toggled, w.View, &QWidget::setEnabled);
      }
      // Without a timer the view is refreshed only when its page is shown.
      if (def.Timer > 0) {
        w.Timer = new QTimer(w.Page);
        w.Timer->setInterval(def.Timer);
        connect(w.Timer, &QTimer::timeout, w.View, &TScreenshotView::Refresh);
      }
    }
    FStack->addWidget(w.Page);
    return w;
  }

  void Show(std::size_t index) {
    // FCurrent is out of range on the first call, so no timer is stopped then.
    if (FCurrent < FPages.size() && FPages[FCurrent].Timer) FPages[FCurrent].Timer->stop();
    FCurrent = index;
    TPageWidgets& w = FPages[index];
    FStack->setCurrentWidget(w.Page);
    setWindowTitle(Q(w.Def->Title));
    UpdateButtons();
    // Refreshes at once, so the page does not wait for a tick to show the picture.
    if (w.View) w.View->Refresh();
    if (w.Timer) w.Timer->start();
    if (w.Focus) w.Focus->setFocus();
  }

  // Continue waits for the required fields and for an address that keeps
  // the mail's rule; the page says what is wrong with one that does not.
  void UpdateButtons() {
    // Also returns for a page without a Continue button.
    if (FCurrent >= FPages.size() || !FPages[FCurrent].Continue) return;
    const TPageWidgets& w = FPages[FCurrent];
    bool ready = w.ContinueAllowed;
    for (auto [item, field] : w.Fields) {
      QString text = FieldText(field).trimmed();
      if (item->Required && text.isEmpty()) ready = false;
      if (item->ReportAs != "contact email") continue;
      // An empty address is not checked against AddressProblem, so only Required can hold Continue
      // for it; an empty problem clears the label.
      std::string problem = text.isEmpty() ? std::string() : AddressProblem(text.toStdString());
      if (!problem.empty()) ready = false;
      if (w.EmailProblem) w.EmailProblem->setText(Q(problem));
    }
    w.Continue->setEnabled(ready);
  }

  void Continue() {
    const TPageWidgets& w = FPages[FCurrent];
    // Re-checks the button, so Continue does nothing while the fields hold it.
    if (!w.Continue || !w.Continue->isEnabled()) return;
    for (auto [item, field] : w.Fields) {
      std::string text = FieldText(field).toStdString();
      // A later page's field with the same role overwrites the value; skipped pages leave earlier
      // values in place.
      if (item->ReportAs == "contact name") FResult.ContactName = detail::CleanContactName(text);
      if (item->ReportAs == "contact email")
        FResult.ContactEmail = QString::fromStdString(text).trimmed().toStdString();
      if (item->ReportSection == "error details") FResult.Details = text;
    }
    if (w.Remember) {
      std::string error;
      // A checked box with an empty address forgets the contact instead of saving it.
      bool remember = w.Remember->isChecked() && !FResult.ContactEmail.empty();
      bool ok = remember
                    ? detail::SaveContact(FContactPath, {FResult.ContactName, FResult.ContactEmail}, &error)
                    : detail::ForgetContact(FContactPath, &error);
      // Remembering is a convenience: the report goes on without it, but
      // the user learns that the next report will not (or will still) be
      // filled in, and why.
      if (!ok) {
        std::string what = remember ? "Your contact could not be remembered for the next report: "
                                    : "Your remembered contact could not be forgotten: ";
        QMessageBox failed(QMessageBox::Warning, windowTitle(),
                           Q(what + error + ".\n\nThis report goes on as it is."), QMessageBox::Ok, this);
        failed.setObjectName("RememberFailedBox");
        // Goes through Run so a test hook can answer the warning.
        Run(failed);
      }
    }
    if (w.View) {
      // A page without an attach box attaches whenever the view holds an image.
      FResult.AttachScreenshot = (!w.Attach || w.Attach->isChecked()) && !w.View->Image().isNull();
      FResult.Screenshot = FResult.AttachScreenshot ? w.View->Image() : QImage();
    }
    Next();
  }

  // After the last page the dialog is accepted, ending Run with Accepted.
  void Next() {
    if (FCurrent + 1 >= FPages.size())
      accept();
    else
      Show(FCurrent + 1);
  }

  void EditScreenshot(TScreenshotView* view) {
    if (view->Image().isNull()) return;
    detail::TScreenshotEditor editor(view->Image(), this);
    // A cancelled editor leaves the view's image unchanged.
    if (Run(editor) == QDialog::Accepted) view->SetImage(editor.Image());
    // The page's timer shows the edited picture on its next tick.
  }

  const std::string FContactPath;
  QStackedWidget* FStack;
  std::vector<TPageWidgets> FPages;
  // All bits set marks that no page has been shown yet.
  std::size_t FCurrent = ~std::size_t(0);
  TAssistantResult FResult;
};

}  // namespace

void SetAssistantHookForTesting(TAssistantHook hook) { assistantHook = std::move(hook); }

std::optional<TAssistantDef> FindAssistant(const TCrashSettings& settings, std::string_view name) {
  // The first entry whose name matches decides; later keys are not consulted.
  for (const char* key : {"Assistant1", "Assistant2", "Assistant3"}) {
    std::vector<std::string> fields = Fields(settings.Text(key));
    if (fields.empty() || fields[0] != name) continue;
    // A matching entry without a title or without a page ends the search with nothing rather than
    // trying later keys.
    if (fields.size() < 3 || fields[1].empty()) return {};
    TAssistantDef def{fields[0], fields[1], {}};
    std::vector<TPage> stored;
    // The stored pages are read again on each call; one that does not parse throws out of here.
    for (const char* resource : kPageResources) stored.push_back(ReadEmbeddedPage(resource));
    for (std::size_t i = 2; i < fields.size(); ++i) {
      auto page =
          std::find_if(stored.begin(), stored.end(), [&](const TPage& p) { return p.Name == fields[i]; });
      // A single unknown page name rejects the whole assistant.
      if (page == stored.end()) return {};
      def.Pages.push_back(*page);
    }
    return def;
  }
  return {};
}

std::optional<TAssistantResult> RunAssistant(const TAssistantDef& assistant, const QImage& screenshot,
                                             QWidget* parent) {
  if (assistant.Pages.empty()) return {};
  TAssistantDialog dialog(assistant, screenshot, parent);
  // Cancel, closing the window or a rejecting hook all return nothing.
  if (Run(dialog) != QDialog::Accepted) return {};
  return dialog.Result();
}

}  // namespace crashreport

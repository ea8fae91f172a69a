// TForm's Qt half: the top-level window, its title, size, flags and colour.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "classlib/application.h"
#include "classlib/dispatch.h"
#include "classlib/resources.h"
#include "classlib_p.h"
#include "scaling_p.h"

namespace classlib {
namespace {

// The form's top-level window: closing it is the form's to handle, and
// resizing re-lays out aligned and anchored controls.
class TFormWidget : public QWidget {
 public:
  TFormWidget() : QWidget(nullptr, Qt::Window) {}
  TForm* Form = nullptr;
  QEventLoop* ModalLoop = nullptr;

 protected:
  // Closing hides the window (Qt's default); the form lives on.
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (Form) FormClosed(*Form);
  }
  // Enter and Escape that no control took (an edit passes them on; a memo
  // keeps Enter for a new line).
  void keyPressEvent(QKeyEvent* event) override {
    if (Form && event->modifiers() == Qt::NoModifier) {
      const int key = event->key();
      if ((key == Qt::Key_Escape && Form->DialogKey(TForm::TDialogKey::dkEscape)) ||
          ((key == Qt::Key_Return || key == Qt::Key_Enter) && Form->DialogKey(TForm::TDialogKey::dkEnter)))
        return;
    }
    QWidget::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (Form) Form->AlignControls();
  }
};

// Makes window transient for owner: the window manager keeps it above its
// owner, and Qt lets it take input while the owner is modal.
void SetTransientParent(QWidget* window, QWidget* owner) {
  window->winId();
  owner->winId();
  if (window->windowHandle()) window->windowHandle()->setTransientParent(owner->windowHandle());
}

}  // namespace

int TextHeightOf(const TFont& font) {
  QFontMetrics metrics(ToQFont(font));
  return metrics.ascent() + metrics.descent();
}

TForm::TForm(TComponent* owner) : TControl(owner, new TFormWidget) {
  static_cast<TFormWidget*>(Widget())->Form = this;
  Widget()->setAutoFillBackground(true);
  SetFont(TFont{});
  SetColor(FColor);
  UpdateWindowFlags();
}

TForm::~TForm() {
  static_cast<TFormWidget*>(Widget())->Form = nullptr;
  // The controls' widgets are children of this window: free the controls
  // while the window still stands.
  DestroyComponents();
}

std::string TForm::Caption() const { return Widget()->windowTitle().toStdString(); }
void TForm::SetCaption(const std::string& caption) {
  Widget()->setWindowTitle(QString::fromStdString(caption));
}

int TForm::ClientWidth() const { return Widget()->width(); }
int TForm::ClientHeight() const { return Widget()->height(); }
void TForm::SetClientSize(int width, int height) { Widget()->resize(width, height); }

void TForm::UpdateWindowFlags() {
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
  if (FBorderIcons.count(TBorderIcon::biSystemMenu))
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FBorderIcons.count(TBorderIcon::biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
  if (FBorderIcons.count(TBorderIcon::biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
  if (FBorderIcons.count(TBorderIcon::biHelp)) flags |= Qt::WindowContextHelpButtonHint;
  const bool visible = Widget()->isVisible();
  Widget()->setWindowFlags(flags);
  if (visible) Widget()->show();
}

void TForm::SetColor(TColor color) {
  FColor = color;
  ApplyColors(Widget(), TColor::clDefault, color);
}

TControl* TForm::ActiveControl() const {
  QWidget* focus = Widget()->focusWidget();
  TControl* control = focus ? ControlOf(focus) : nullptr;
  return control == this ? nullptr : control;
}

void TForm::Show() {
  Widget()->show();
  // Set on every showing, after it: showing a window without a parent
  // widget clears it, and changing the window's flags makes a new native
  // window.
  if (auto* owner = dynamic_cast<TForm*>(Owner())) SetTransientParent(Widget(), owner->Widget());
  FocusActiveControl();
}

void TForm::RunModalLoop() {
  auto* window = static_cast<TFormWidget*>(Widget());
  // Over its owner, or else the active window, which it keeps the input
  // from (transient for it: no parent, which would own the window).
  window->setWindowModality(Qt::ApplicationModal);
  QWidget* active = QApplication::activeWindow();
  if (!dynamic_cast<TForm*>(Owner()) && active && active != window) SetTransientParent(window, active);
  QEventLoop loop;
  window->ModalLoop = &loop;
  Show();
  window->activateWindow();
  if (FModalResult == mrNone && !(Application && Application->Terminated()))
    loop.exec(QEventLoop::DialogExec);
  window->ModalLoop = nullptr;
  // Hidden first: a window whose modality changes while it is shown stays
  // on the toolkit's list of modal windows, and keeps blocking the others.
  window->hide();
  window->setWindowModality(Qt::NonModal);
}

void TForm::EndModalLoop() {
  if (QEventLoop* loop = static_cast<TFormWidget*>(Widget())->ModalLoop) loop->exit();
}

void TForm::Hide() { Widget()->hide(); }
void TForm::Close() { Widget()->close(); }
bool TForm::Showing() const { return Widget()->isVisible(); }
void TForm::MoveTo(int left, int top) { Widget()->move(left, top); }
std::uintptr_t TForm::Handle() const { return static_cast<std::uintptr_t>(Widget()->winId()); }

void TForm::ChainTabOrder(const std::vector<TControl*>& order) {
  for (std::size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
}

}  // namespace classlib

// The standard controls' Qt half: QLabel, QLineEdit, QPlainTextEdit,
// QCheckBox, QPushButton and QRadioButton.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "classlib/forms.h"
#include "classlib/stdctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

// The whole of a radio button's bounds takes clicks, not only its circle and
// text, as users of the stored layouts expect.
class TRadioWidget : public QRadioButton {
 protected:
  // Any point inside the widget's rect counts as on the button, so a click in the empty space
  // beside the caption still toggles it.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The same for check boxes.
class TCheckWidget : public QCheckBox {
 protected:
  // As in TRadioWidget, the whole rect is the hit area, not only the box and its text.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Casts the library's widget pointer to the concrete Qt class without any check, so the caller
// must pass a widget created as W or a subclass of it, as each constructor below does.
template <typename W>
W* As(TWidget* widget) {
  return static_cast<W*>(widget);
}

// The style's size for the widget's content, margins included.
TSize HintOf(const QWidget* widget) {
  const QSize hint = widget->sizeHint();
  return {hint.width(), hint.height()};
}

QLabel* NewLabel() {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);  // a caption is text, never markup
  // Top-left alignment keeps the text at the top edge when the label is taller than its text.
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// Labels never take keyboard focus, so Tab passes over them.
TLabel::TLabel(TComponent* owner) : TControl(owner, NewLabel()) { Widget()->setFocusPolicy(Qt::NoFocus); }

std::string TLabel::Caption() const { return As<QLabel>(Widget())->text().toStdString(); }
void TLabel::SetCaption(const std::string& caption) {
  As<QLabel>(Widget())->setText(QString::fromStdString(caption));
}
void TLabel::SetWordWrap(bool wrap) {
  // The flag is kept because PreferredSize picks its way of measuring from it.
  FWordWrap = wrap;
  As<QLabel>(Widget())->setWordWrap(wrap);
}

// Without wrapping, the style's hint is the answer. With wrapping, the height follows a given
// width, or the current width when width is 0 or negative. For example, PreferredSize(200) on a
// wrapped label returns {200, heightForWidth(200)}.
TSize TLabel::PreferredSize(int width) const {
  if (!FWordWrap) return HintOf(Widget());
  const int at = width > 0 ? width : Width();
  return {at, As<QLabel>(Widget())->heightForWidth(at)};
}

TEdit::TEdit(TComponent* owner) : TCustomEdit(owner, new QLineEdit) {
  SetTabStop(true);
  // Each textChanged, including the one that SetText raises, reaches Changed and so OnChange. The
  // widget is the connection's context, so the connection ends when the widget is destroyed.
  QObject::connect(As<QLineEdit>(Widget()), &QLineEdit::textChanged, Widget(), [this] { Changed(); });
}

std::string TEdit::Text() const { return As<QLineEdit>(Widget())->text().toStdString(); }
void TEdit::SetText(const std::string& text) {
  As<QLineEdit>(Widget())->setText(QString::fromStdString(text));
}
void TEdit::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  As<QLineEdit>(Widget())->setReadOnly(readOnly);
}

// The width argument is ignored: an edit keeps its current width and takes only its height from
// the style's hint.
TSize TEdit::PreferredSize(int) const { return {Width(), HintOf(Widget()).Height}; }

TMemo::TMemo(TComponent* owner) : TCustomEdit(owner, new QPlainTextEdit) {
  auto* memo = As<QPlainTextEdit>(Widget());
  memo->setTabChangesFocus(true);  // Tab moves on, as in every other control of a form
  SetTabStop(true);
  // SetText also emits textChanged, so a change made by the program raises OnChange as a user's
  // typing does.
  QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [this] { Changed(); });
}

std::string TMemo::Text() const { return As<QPlainTextEdit>(Widget())->toPlainText().toStdString(); }
void TMemo::SetText(const std::string& text) {
  As<QPlainTextEdit>(Widget())->setPlainText(QString::fromStdString(text));
}
void TMemo::SetReadOnly(bool readOnly) {
  FReadOnly = readOnly;
  As<QPlainTextEdit>(Widget())->setReadOnly(readOnly);
}

void TMemo::SetWordWrap(bool wrap) {
  FWordWrap = wrap;
  // WidgetWidth wraps lines at the viewport's edge, while NoWrap lets lines run on and scroll
  // sideways.
  As<QPlainTextEdit>(Widget())->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

// Gives the height that shows lines full lines: line spacing times lines, plus the frame and the
// document margin on each side, plus 2 pixels. With spacing 16, 3 lines, frame 1 and margin 4,
// that is 48 + 2 + 8 + 2 = 60.
int TMemo::HeightForLines(int lines) const {
  auto* memo = As<QPlainTextEdit>(Widget());
  return memo->fontMetrics().lineSpacing() * lines + 2 * memo->frameWidth() +
         2 * static_cast<int>(memo->document()->documentMargin()) + 2;
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner, new TCheckWidget) {
  SetTabStop(true);
  // toggled fires for SetChecked as well as for user clicks, and both go to Toggled.
  QObject::connect(As<QCheckBox>(Widget()), &QCheckBox::toggled, Widget(), [this] { Toggled(); });
}

void TCheckBox::SetChecked(bool checked) { As<QCheckBox>(Widget())->setChecked(checked); }

TButton::TButton(TComponent* owner) : TControl(owner, new QPushButton) {
  auto* button = As<QPushButton>(Widget());
  // With auto-default off, the button does not become the dialog's default merely by having focus.
  button->setAutoDefault(false);
  // clicked comes from user activation or click(), and runs the control's Click, which also passes
  // on a modal result.
  QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetDefault(bool isDefault) {
  FDefault = isDefault;
  As<QPushButton>(Widget())->setDefault(isDefault);  // its look; Enter reaches it through the form
}

TSize TButton::PreferredSize(int) const { return HintOf(Widget()); }

std::string TButton::Caption() const { return As<QPushButton>(Widget())->text().toStdString(); }
void TButton::SetCaption(const std::string& caption) {
  As<QPushButton>(Widget())->setText(QString::fromStdString(caption));
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner, new TRadioWidget) {
  auto* button = As<QRadioButton>(Widget());
  // Auto-exclusive buttons under one parent uncheck each other, so checking one emits toggled on
  // two buttons.
  button->setAutoExclusive(true);
  SetTabStop(false);  // only the checked button of the group is a tab stop
  // The new state is passed on, so Toggled can tell the button that became checked from the one
  // that was cleared.
  QObject::connect(button, &QRadioButton::toggled, button, [this](bool checked) { Toggled(checked); });
}

void TRadioButton::SetChecked(bool checked) { As<QRadioButton>(Widget())->setChecked(checked); }

// Check boxes and radio buttons share these members: both widgets derive from QAbstractButton, so
// one cast serves both.
std::string TButtonControl::Caption() const { return As<QAbstractButton>(Widget())->text().toStdString(); }
void TButtonControl::SetCaption(const std::string& caption) {
  As<QAbstractButton>(Widget())->setText(QString::fromStdString(caption));
}
bool TButtonControl::Checked() const { return As<QAbstractButton>(Widget())->isChecked(); }
// The width argument is ignored, and the style's hint covers the indicator and the caption.
TSize TButtonControl::PreferredSize(int) const { return HintOf(Widget()); }

}  // namespace classlib

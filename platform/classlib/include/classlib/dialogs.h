// The system's message box.
#pragma once

#include <string>

#include "classlib/controls.h"
#include "classlib/graphics.h"

namespace classlib {

enum class TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation };
// The buttons a message box offers; each ends it with its own result
// (mrOk, mrCancel, mrYes, mrNo, mrRetry, mrAbort, mrIgnore).
enum class TMsgDlgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel, mbRetryCancel, mbAbortRetryIgnore };

// Shows text in a modal message box titled title, over the active form (or
// the main form), and returns the result of the button the user chose.
// Escape chooses Cancel where there is one, and OK in a box with OK alone.
// Needs the class library's unit to be initialized.
TModalResult MessageBox(const std::string& title, const std::string& text,
                        TMsgDlgButtons buttons = TMsgDlgButtons::mbOK,
                        TMsgDlgType type = TMsgDlgType::mtInformation);

// The system's message box icon for type, size x size pixels (clamped to
// 1..256), transparent around the icon; drawn larger or smaller than the
// system has it where needed. Empty only when the system has no such icon.
// Needs the class library's unit to be initialized; main thread only.
TBitmap MessageIcon(TMsgDlgType type, int size);

}  // namespace classlib

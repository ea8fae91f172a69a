// For tests only (their include path holds this folder; the program's does
// not): seams through which a test answers the crash reporter's boxes.
#pragma once
#include <functional>

class QDialog;

namespace crashreport {

// When set, called with each box (exception box, report view, message box)
// once it is shown and its event loop runs; the hook answers by clicking a
// button. nullptr (the default) leaves the user to answer.
using TBoxHook = std::function<void(QDialog& box)>;
void SetBoxHookForTesting(TBoxHook hook);

// When set, called with each dialog the assistants run (the assistant, the
// screenshot editor) once its event loop runs. nullptr (the default) leaves
// the user to answer.
using TAssistantHook = std::function<void(QDialog& dialog)>;
void SetAssistantHookForTesting(TAssistantHook hook);

}  // namespace crashreport

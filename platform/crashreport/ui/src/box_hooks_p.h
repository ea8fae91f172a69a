// For tests only (their include path holds this folder; the program's does
// not): seams through which a test answers the crash reporter's boxes.
#pragma once
#include <functional>

namespace classlib {
class TForm;
}

namespace crashreport {

// When set, called with each box (exception box, report view, message
// boxes) once it is shown and its modal loop runs; the hook answers by
// clicking a button. nullptr (the default) leaves the user to answer.
using TBoxHook = std::function<void(classlib::TForm& box)>;
void SetBoxHookForTesting(TBoxHook hook);

// When set, called with each dialog the assistants run (each page, the
// screenshot editor) once its modal loop runs. nullptr (the default) leaves
// the user to answer.
using TAssistantHook = std::function<void(classlib::TForm& dialog)>;
void SetAssistantHookForTesting(TAssistantHook hook);

}  // namespace crashreport

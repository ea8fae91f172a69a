// The application object's platform-free half: forms, the help chain, the
// default exception handling. The message loop, the screen and the message
// boxes are the platform's (application_qt.cpp / application_win.cpp).
#include "classlib/application.h"

#include <algorithm>
#include <vector>

#include "classlib/dispatch.h"
#include "classlib_p.h"

namespace classlib {

// Keeps the global Application and Screen objects, the calls run around their life, and the help
// chain. CreateApplicationObjects installs ShowErrorMessage as the default exception handler,
// creates Screen and then Application, and runs the registered start calls. FreeApplicationObjects
// runs the end calls, cancels any drag, deletes Application before Screen and removes the handler.
// Help requests pass to the active form's OnHelp or the application's, then to BuiltInHelp.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;

// The class library's default exception handling.
void ShowErrorMessage(std::exception_ptr error, const char*) {
  // Kept when the error is no std::exception, so the user still sees a message.
  std::string message = "Unknown error.";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  // With no Application (before creation or after freeing), the error is dropped without a
  // message.
  if (Application) Application->ShowException(message);
}

namespace detail {
void SetDefaultExceptionHandler(TExceptionHandler handler);
}

namespace {

// Function-local statics, so calls registered during static initialization of other files find the
// vector already built.
std::vector<void (*)()>& StartCalls() {
  static std::vector<void (*)()> calls;
  return calls;
}

std::vector<void (*)()>& EndCalls() {
  static std::vector<void (*)()> calls;
  return calls;
}

}  // namespace

void CallOnApplicationStart(void (*call)()) {
  StartCalls().push_back(call);
  // A call registered after creation runs at once, so late registrants are not missed.
  if (Application) call();
}

void CallBeforeApplicationEnds(void (*call)()) {
  // A call registered twice keeps one entry, so it runs once per FreeApplicationObjects; start
  // calls have no such check.
  if (std::find(EndCalls().begin(), EndCalls().end(), call) == EndCalls().end()) EndCalls().push_back(call);
}

void CreateApplicationObjects() {
  detail::SetDefaultExceptionHandler(ShowErrorMessage);
  Screen = new TScreen;
  Application = new TApplication;
  for (void (*call)() : StartCalls()) call();
}

void FreeApplicationObjects() {
  for (void (*call)() : EndCalls()) call();
  CancelDrag();
  delete Application;
  Application = nullptr;
  delete Screen;
  Screen = nullptr;
  detail::SetDefaultExceptionHandler(nullptr);
}

bool HelpFromControl(TControl* control) {
  TForm* form = control->ParentForm() ? control->ParentForm() : dynamic_cast<TForm*>(control);
  // A control on no form, and not itself a form, gets no help.
  if (!form || !Application) return false;
  // The nearest context from the focused control up to its form.
  THelpContext context = control->HelpContext();
  if (context == 0) context = form->HelpContext();
  if (context != 0) {
    const bool popup = form->BorderIcons().count(TBorderIcon::biHelp) != 0;
    Application->HelpCommand(popup ? HELP_CONTEXTPOPUP : HELP_CONTEXT, context);
  }
  // True whenever a form was found, even when no context was set and no help was asked for.
  return true;
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Initialize() {}

void TApplication::FormCreated(TForm* form) {
  form->Load();
  if (!FMainForm) {
    FMainForm = form;
    form->Handle();  // the main window's native window exists from here on
  }
}

bool TApplication::HelpContext(THelpContext context) { return HelpCommand(HELP_CONTEXT, context); }

bool TApplication::HelpKeyword(const std::string& keyword) {
  return HelpCommand(HELP_COMMAND, reinterpret_cast<std::intptr_t>(keyword.c_str()));
}

bool TApplication::HelpCommand(std::uint16_t command, std::intptr_t data) {
  bool callHelp = true;
  bool handled = false;
  TForm* active = Screen ? Screen->ActiveForm() : nullptr;
  // The active form's OnHelp wins over the application's.
  const THelpEvent* hook = active && active->OnHelp ? &active->OnHelp : OnHelp ? &OnHelp : nullptr;
  if (hook) {
    const char* name = active && hook == &active->OnHelp ? active->HandlerName("OnHelp") : "OnHelp";
    Dispatch(name, [&] { handled = (*hook)(command, data, callHelp); });
  }
  // For example, a hook that returns false and leaves callHelp true still reaches BuiltInHelp.
  if (!hook || (callHelp && !handled)) handled = BuiltInHelp(command, data);
  return handled;
}

std::string BuiltInHelpMessage(const std::string& file, std::uint16_t command, std::intptr_t data) {
  std::string what = command == HELP_CONTEXT || command == HELP_CONTEXTPOPUP
                         ? "context " + std::to_string(data)
                         : "help command " + std::to_string(command);
  return "No help is available for file \"" + file + "\", " + what + ": no help viewer took the request.";
}

}  // namespace classlib

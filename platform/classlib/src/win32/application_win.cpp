// The application object's Win32 half: the common controls, the message
// loop with F1 and dialog keys, calls from other threads, message boxes and
// the screen.
#include <deque>
#include <mutex>

#include "classlib/application.h"
#include "classlib/dispatch.h"
#include "classlib_p.h"

namespace classlib {

namespace {

// Posted by the system after a press of F1, on its way to WM_HELP; the SDK
// headers leave it out.
constexpr UINT WmKeyF1 = 0x004D;

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// F1 anywhere in a form asks for help on the focused control's context,
// once per press: a held key repeats (bit 30 of lParam: the key was down
// already), and repeats ask nothing. The system's own way from F1 to help
// (WM_KEYF1, then WM_HELP) is not taken, so that one press asks once.
bool HelpKey(const MSG& msg) {
  if (msg.message == WmKeyF1) return true;
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_F1 || !Application) return false;
  if (KeyDown(VK_SHIFT) || KeyDown(VK_CONTROL) || KeyDown(VK_MENU)) return false;
  TControl* control = ControlOf(msg.hwnd);
  if (!control) return false;
  const bool repeat = (msg.lParam & (1 << 30)) != 0;
  if (repeat) return control->ParentForm() || dynamic_cast<TForm*>(control);
  return HelpFromControl(control);
}

}  // namespace

// The dialog keys are Tab, the arrows in a group of radio buttons, Enter and
// Escape (which the form's window procedure takes as IDOK and IDCANCEL).
void HandleMessage(MSG& msg) {
  if (HelpKey(msg)) return;
  // Escape ends a drag before the dialog keys take it for Cancel.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && EscapeDrag()) return;
  HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (top && dynamic_cast<TForm*>(ControlOf(top)) && IsDialogMessageW(top, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

namespace {

// Calls queued from other threads (TApplication::Queue) wait here, and one
// message to a message-only window of the main thread stands for each. A
// window's messages, unlike the thread's own, are also handled by the
// system's modal loops (a message box's).
constexpr UINT WmQueuedCall = WM_APP + 0x51;
std::mutex queueLock;
std::deque<std::function<void()>> queuedCalls;  // guarded by queueLock
HWND queueWindow = nullptr;                     // guarded by queueLock

LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WmQueuedCall) return DefWindowProcW(window, message, wParam, lParam);
  std::function<void()> call;
  {
    std::lock_guard lock(queueLock);
    if (queuedCalls.empty()) return 0;
    call = std::move(queuedCalls.front());
    queuedCalls.pop_front();
  }
  Dispatch("Queue", call);
  return 0;
}

void CreateQueueWindow() {
  constexpr const wchar_t* kClass = L"ClasslibQueue";
  static const bool registered = [&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = QueueWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  HWND window = registered ? CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                             GetModuleHandleW(nullptr), nullptr)
                           : nullptr;
  std::lock_guard lock(queueLock);
  queueWindow = window;
}

void DestroyQueueWindow() {
  HWND window;
  {
    std::lock_guard lock(queueLock);
    window = queueWindow;
    queueWindow = nullptr;
    queuedCalls.clear();
  }
  if (window) DestroyWindow(window);
}

void InitializeUnit() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  CreateQueueWindow();
  CreateApplicationObjects();
}

void FinalizeUnit() {
  FreeApplicationObjects();
  DestroyQueueWindow();
}

const TUnit unit{"classlib", InitializeUnit, FinalizeUnit};

}  // namespace

const TUnit& Unit() { return unit; }

void TApplication::Run() {
  if (FMainForm) FMainForm->Show();
  MSG msg;
  while (!FTerminated) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) break;  // WM_QUIT, or the queue is gone
    classlib::HandleMessage(msg);
  }
  FTerminated = true;
}

void TApplication::Terminate() {
  FTerminated = true;
  PostQuitMessage(0);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      FTerminated = true;
      break;
    }
    classlib::HandleMessage(msg);
  }
}

void TApplication::HandleMessage() {
  if (FTerminated) return;
  MSG msg;
  if (GetMessageW(&msg, nullptr, 0, 0) <= 0)
    FTerminated = true;  // WM_QUIT, or the queue is gone
  else
    classlib::HandleMessage(msg);
}

void TApplication::Queue(std::function<void()> call) {
  std::lock_guard lock(queueLock);
  if (!queueWindow) return;
  queuedCalls.push_back(std::move(call));
  // The message only says that a call waits; under the lock, so the calls
  // and their messages come in one order.
  if (!PostMessageW(queueWindow, WmQueuedCall, 0, 0)) queuedCalls.pop_back();
}

std::string TApplication::Title() const {
  if (!FTitle.empty()) return FTitle;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // a long path: try again with more room
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

bool TApplication::BuiltInHelp(std::uint16_t command, std::intptr_t data) {
  // The class library has no help system of its own; it says so, so that a
  // request that got this far is seen.
  MessageBoxW(FMainForm ? FMainForm->Widget() : nullptr,
              Wide(BuiltInHelpMessage(HelpFile, command, data)).c_str(), Wide(Title()).c_str(),
              MB_OK | MB_ICONINFORMATION);
  return false;
}

void TApplication::ShowException(const std::string& message) {
  MessageBoxW(FMainForm ? FMainForm->Widget() : nullptr, Wide(message).c_str(), Wide(Title()).c_str(),
              MB_OK | MB_ICONERROR);
}

int TScreen::PixelsPerInch() const {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

TForm* TScreen::ActiveForm() const { return dynamic_cast<TForm*>(ControlOf(GetActiveWindow())); }

}  // namespace classlib

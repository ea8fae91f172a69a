// A test-only Windows program with the crash reporter installed as in the
// program: it raises the error its arguments name, once its window is up,
// from an event handler (a timer's) or outside one, and shows in its
// window's title that it goes on afterwards.
//
//   crash_errors.exe <kind> <handler|outside> [bare]
//
// kinds: cpp, dbedit, av, div, illegal (an undefined instruction),
// privileged (an instruction only the system may run), overflow, terminate,
// abort, thread (a fault in a second thread), crowd (a fault with 30 other
// threads waiting, whose report takes a while under Wine: several times the
// waiting box's delay, well within the helper's bound), hang (a fault whose
// way to the reporter never ends: an object's destructor waits forever),
// trace.
//
// "trace" is no error: a thread named "sleeper" is started, and the program
// calls its own export TraceProcess as a debugger would.
//
// With "bare" the crash reporter is left out: the error goes to whatever the
// system does with it (the benchmark's baseline).
//
// The window is titled "Error test" until the error, "Error test: continued"
// once the program runs on after it. Each start adds its arguments, a line,
// to starts.txt beside the program (a restart must have the same).
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "classlib/application.h"
#include "classlib/exceptions.h"
#include "classlib/extctrls.h"
#include "classlib/forms.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "crashreport/crashreport.h"

namespace {

volatile int* volatile nullPointer = nullptr;
volatile int zero = 0;
volatile int sink = 0;
volatile bool keepRecursing = true;

[[gnu::noinline]] void WriteThroughNull() { *nullPointer = 1; }
[[gnu::noinline]] void DivideByZero() { sink = 10 / zero; }
[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return keepRecursing ? Recurse(depth + 1) + pad[0] : 0;
}
[[gnu::noinline]] void ThrowRuntimeError() { throw std::runtime_error("The test's runtime error."); }
[[gnu::noinline]] void ThrowEditError() { throw classlib::EDBEditError("Invalid input value."); }
[[gnu::noinline]] void TerminateNow() { std::terminate(); }
[[gnu::noinline]] void IllegalInstruction() { asm volatile("ud2"); }
[[gnu::noinline]] void PrivilegedInstruction() { asm volatile("hlt"); }
[[gnu::noinline]] void AbortNow() { std::abort(); }
// Until the program ends.
struct THang {
  ~THang() {
    for (;;) Sleep(1000);
  }
};
[[gnu::noinline]] void HangOnTheWay() {
  THang hang;
  WriteThroughNull();
}
[[gnu::noinline]] void FaultInACrowd() {
  for (int i = 0; i < 30; ++i)
    CloseHandle(CreateThread(
        nullptr, 64 * 1024, [](void*) -> DWORD { return SleepEx(INFINITE, TRUE); }, nullptr, 0, nullptr));
  WriteThroughNull();
}
[[gnu::noinline]] void FaultInSecondThread() {
  std::thread([] { WriteThroughNull(); }).join();
}

// A second thread, named, that waits for the program's end.
void StartSleeper() {
  HANDLE sleeper = CreateThread(
      nullptr, 0, [](void*) -> DWORD { return SleepEx(INFINITE, TRUE); }, nullptr, 0, nullptr);
  using TSetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto describe = reinterpret_cast<TSetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe) describe(sleeper, L"sleeper");
  CloseHandle(sleeper);
}

[[gnu::noinline]] void TraceThroughExport() {
  StartSleeper();
  using TTrace = int (*)();
  auto trace = reinterpret_cast<TTrace>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "TraceProcess")));
  sink = trace ? trace() : -2;
}

std::string kind;

void RaiseError() {
  if (kind == "cpp") ThrowRuntimeError();
  if (kind == "dbedit") ThrowEditError();
  if (kind == "av") WriteThroughNull();
  if (kind == "div") DivideByZero();
  if (kind == "overflow") sink = Recurse(0);
  if (kind == "illegal") IllegalInstruction();
  if (kind == "privileged") PrivilegedInstruction();
  if (kind == "terminate") TerminateNow();
  if (kind == "abort") AbortNow();
  if (kind == "thread") FaultInSecondThread();
  if (kind == "crowd") FaultInACrowd();
  if (kind == "hang") HangOnTheWay();
  if (kind == "trace") TraceThroughExport();
}

const char* const kLayout = R"(form ErrorForm : TErrorForm
  Caption = "Error test"
  ClientWidth = 320
  ClientHeight = 120
  PixelsPerInch = 120
  TextHeight = 16
end
)";

class TErrorForm : public classlib::TForm {
 public:
  explicit TErrorForm(classlib::TComponent* owner) : TForm(owner) {}
  bool InHandler = false;
  void Start() {
    auto* timer = new classlib::TTimer(this);
    timer->SetInterval(500);
    timer->OnTimer = classlib::TNotifyEvent::Of<&TErrorForm::Tick>(this);
  }

 private:
  int FTicks = 0;
  void Tick(classlib::TObject*) {
    ++FTicks;
    if (FTicks == 1 && InHandler) RaiseError();
    if (FTicks >= 2)
      SetCaption("Error test: continued" +
                 std::string(kind == "trace" && sink != 0 ? " (trace failed)" : ""));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool bare = argc == 4 && std::strcmp(argv[3], "bare") == 0;
  if (argc != 3 && !bare) {
    std::fprintf(stderr, "usage: crash_errors <kind> <handler|outside> [bare]\n");
    return 2;
  }
  kind = argv[1];
  wchar_t self[MAX_PATH]{};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring starts = self;
  starts.resize(starts.find_last_of(L'\\') + 1);
  if (FILE* log = _wfopen((starts + L"starts.txt").c_str(), L"ab")) {
    for (int i = 1; i < argc; ++i) std::fprintf(log, i > 1 ? " %s" : "%s", argv[i]);
    std::fprintf(log, "\n");
    std::fclose(log);
  }
  static const classlib::TUnit units[] = {crashreport::Unit(), classlib::Unit()};
  classlib::TUnitsGuard modules =
      classlib::RunUnits(bare ? units + 1 : units, bare ? 1 : std::size(units), argc, argv);
  auto* form = new TErrorForm(classlib::Application);
  form->LoadFromText(kLayout, "ErrorForm");
  form->InHandler = std::strcmp(argv[2], "handler") == 0;
  form->Start();
  form->Show();
  classlib::Application->ProcessMessages();
  if (!form->InHandler) RaiseError();
  while (!classlib::Application->Terminated() && IsWindowVisible(form->Widget()))
    classlib::Application->HandleMessage();
  return 0;
}

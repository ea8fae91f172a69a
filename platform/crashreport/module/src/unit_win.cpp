// The crash reporter's module, its Windows half (unit_p.h): the ends of the
// program after an error, the refusal of a damaged program, and the box of
// a fatal error whose helper could not be started.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "classlib/application.h"
#include "classlib/dialogs.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "crashreport/box_model.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/program_location_p.h"
#include "crashreport/signals_p.h"
#include "crashreport/signals_win_p.h"
#include "crashreport/system_win_p.h"
#include "unit_p.h"

namespace crashreport::detail {
namespace {

using classlib::Wide;

std::string appName;

// The box of a fatal error whose crash helper could not be started or did
// not answer: the system's own message box, which works on any thread of a
// damaged process.
void ShowFatalBox(const TCrashInfo& info, const char* helperFailed, const char* report, const char* savedTo) {
  std::wstring text = L"The program cannot continue: ";
  text += info.HaveException ? Wide(info.ErrorClass) + L": " + Wide(info.Message)
                             : std::wstring(L"a fatal error.");
  text += L"\nThe crash helper could not make the report (" + Wide(helperFailed) + L")";
  text += *report ? L"; the report holds only what the program knew." : L".";
  text += savedTo ? L"\nThe bug report was saved to " + Wide(savedTo) + L"."
                  : std::wstring(L"\nThe bug report could not be saved.");
  MessageBoxW(nullptr, text.c_str(), Wide(appName).c_str(),
              MB_OK | MB_ICONSTOP | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace

const char* const kHelperFileName = "quorvik-crashhelper.exe";

std::string AppNameOf(const TProgramLocation& where) {
  std::string name = where.Name;
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name.empty() ? "Quorvik" : name;
}

std::string SealCheckPath(const TProgramLocation& where) { return where.Path; }

// The class library's module comes up for the box in a table of its own:
// the program's modules after this one never start, and the exit takes the
// class library down again.
void RefuseToStart(const std::string& name, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
  std::fflush(nullptr);
  static const classlib::TUnit units[] = {classlib::Unit()};
  classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, classlib::ArgCount(), classlib::ArgValues());
  classlib::MessageBox(name, line, classlib::TMsgDlgButtons::mbOK, classlib::TMsgDlgType::mtError);
  std::exit(1);
}

void AddSystemConfig(const TProgramLocation&, TSignalConfig&) {}

void SystemInstalled(const std::string& name) {
  appName = name;
  SetFatalBox(ShowFatalBox);
}

void SystemUninstalled() { SetFatalBox(nullptr); }

// The system keeps the clipboard after the program ends.
void CloseProgram() {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  std::abort();
}

void RestartProgram(TPresenter& presenter, const std::string& title, const std::string& okText) {
  const TProgramLocation& where = ProgramLocation();
  std::wstring command = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(Wide(where.Path).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const std::string error = where.Path + " cannot be started again: " + SystemMessage(GetLastError()) + ".";
    std::fprintf(stderr, "%s: %s\n", appName.c_str(), error.c_str());
    presenter.ShowMessage(title, error, okText);
    CloseProgram();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
  std::abort();
}

}  // namespace crashreport::detail

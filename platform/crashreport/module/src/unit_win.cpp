// The crash reporter's module on Windows: installs and removes everything,
// and acts on the user's answer (restart, close).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "classlib/dispatch.h"
#include "classlib/exceptions.h"
#include "classlib/units.h"
#include "classlib/windows.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/crashreport.h"
#include "crashreport/exception_box.h"
#include "crashreport/program_check_p.h"
#include "crashreport/program_location_p.h"
#include "crashreport/report_file.h"
#include "crashreport/settings.h"
#include "crashreport/signals_p.h"
#include "crashreport/throw_site_p.h"
#if QUORVIK_CRASHREPORT_REPORTER
#include "crashreport/record_report_p.h"
#include "crashreport/report.h"
#include "crashreport/reporter.h"
#endif

namespace crashreport {
namespace {

using classlib::Wide;

std::unique_ptr<TBoxPresenter> boxPresenter;
#if QUORVIK_CRASHREPORT_REPORTER
std::unique_ptr<TReporter> reporter;
#endif
classlib::TExceptionHandler previousHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;
bool installed = false;
std::string appName;

// "close application": no shutdown of the program, whose state an error may
// have spoilt.
[[noreturn]] void Close() {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  std::abort();
}

// "restart application": a new process of what is now at the program's path
// (an update may have replaced the file), with the same command line; this
// one ends as by Close, with status 0. Says so when the new process cannot
// start, and ends all the same.
[[noreturn, maybe_unused]] void Restart() {
  const detail::TProgramLocation& where = detail::ProgramLocation();
  std::wstring path = Wide(where.Path);
  std::wstring command = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::string error =
        where.Path + " cannot be started again: error " + std::to_string(GetLastError()) + ".";
    std::fprintf(stderr, "%s: %s\n", appName.c_str(), error.c_str());
    if (boxPresenter) boxPresenter->ShowMessage(appName, error, "&OK");
    Close();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
  std::abort();
}

void OnException(std::exception_ptr error, const char* handler) {
#if QUORVIK_CRASHREPORT_REPORTER
  TOutcome outcome = reporter->Handle(error, handler);
  if (outcome.Answer == TBoxAnswer::Restart) Restart();
  if (outcome.Answer == TBoxAnswer::Close) Close();
#else
  // Without the report's parts the class library's own box says what
  // happened, and the program goes on.
  classlib::SetExceptionHandler(previousHandler);
  classlib::HandleException(error, handler);
  classlib::SetExceptionHandler(OnException);
#endif
}

// An exception escaped everything (a worker thread, a destructor, a noexcept
// function): note it in the crash record, then abort, which takes the fatal
// path.
[[noreturn]] void OnTerminate() {
  detail::TCrashInfo& info = detail::CrashInfo();
  if (std::exception_ptr error = std::current_exception()) {
#if QUORVIK_CRASHREPORT_REPORTER
    TErrorDescription d = DescribeError(error);
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, d.ErrorClass.c_str());
    detail::CopyText(info.Message, sizeof info.Message, d.Message.c_str());
    info.ThrowCount =
        static_cast<std::int32_t>(std::min<std::size_t>(d.ThrowPcs.size(), detail::kMaxThrowFrames));
    for (int i = 0; i < info.ThrowCount; ++i) info.ThrowPcs[i] = d.ThrowPcs[i];
#else
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, classlib::ClassNameOf(typeid(e)).c_str());
      detail::CopyText(info.Message, sizeof info.Message, e.what());
    } catch (...) {
      detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, "unknown exception");
      detail::CopyText(info.Message, sizeof info.Message, "an exception that is not a std::exception");
    }
    if (const detail::TThrowSite* site = detail::FindThrowSite(error)) {
      info.ThrowCount = std::min(site->Count, detail::kMaxThrowFrames);
      for (int i = 0; i < info.ThrowCount; ++i) info.ThrowPcs[i] = site->Pcs[i];
    }
#endif
  } else {
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, "std::terminate");
    detail::CopyText(info.Message, sizeof info.Message,
                     "std::terminate was called without an active exception.");
  }
  info.HaveException = 1;
  std::abort();
}

// The box of a fatal error when the crash helper could not be started: the
// system's own message box, which works on any thread of a damaged process.
void ShowFatalBox(const detail::TCrashInfo& info, const char*, const char* savedTo) {
  std::wstring text = L"The program cannot continue: ";
  text += info.HaveException ? Wide(info.ErrorClass) + L": " + Wide(info.Message)
                             : std::wstring(L"a fatal error.");
  text += L"\nThe crash helper could not be started; the report holds only what the program knew.";
  text += savedTo ? L"\nThe bug report was saved to " + Wide(savedTo) + L"."
                  : std::wstring(L"\nThe bug report could not be saved.");
  MessageBoxW(nullptr, text.c_str(), Wide(appName).c_str(),
              MB_OK | MB_ICONSTOP | MB_TASKMODAL | MB_SETFOREGROUND);
}

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

const classlib::TUnit unit = {"crashreport", Initialize, Finalize};

}  // namespace

const classlib::TUnit& Unit() { return unit; }

bool Install(const TOptions& options) {
  if (installed) return true;
  // The program's file first, whatever the settings say: damaged settings
  // are damage.
  if (options.CheckSeal) detail::RefuseDamagedProgram(options.AppName);
  const detail::TProgramLocation& where = detail::ProgramLocation();
  std::string name = where.Name;
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  appName = !options.AppName.empty() ? options.AppName : (name.empty() ? "Quorvik" : name);
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    std::fprintf(stderr, "crash reporter: %s; crash reporting is off\n", error.c_str());
    return false;
  }
  if (!settings->Bool("Enabled")) return false;
  const std::string fileName = settings->Text("BugRepFile");
  std::string reportPath =
      options.ReportPath.empty() ? ChooseReportPath(fileName, where.ReachDir()) : options.ReportPath;
  TPresenter* presenter = options.Presenter;
  if (!presenter) {
    boxPresenter = std::make_unique<TBoxPresenter>();
    presenter = boxPresenter.get();
  }
  detail::TSignalConfig config;
  config.HelperPath =
      options.HelperPath.empty() ? where.Reach("quorvik-crashhelper.exe") : options.HelperPath;
  config.ReportPath = reportPath;
  config.FallbackPath = FallbackReportPath(fileName);
  config.Executable = where.Path;
  config.ProgramDir = where.Dir;
  config.AppName = appName;
  config.WatchdogSeconds = options.WatchdogSeconds;
#if QUORVIK_CRASHREPORT_REPORTER
  reporter = std::make_unique<TReporter>(std::move(*settings), appName, reportPath, presenter, where.Path);
  // "mail bug report": the system's routes (sending straight to the mail
  // server is not built for Windows yet).
  if (boxPresenter) boxPresenter->SetMailSettings(&reporter->Settings(), appName);
  detail::TCrashInfo& info = detail::CrashInfo();
  detail::CopyText(info.Version, sizeof info.Version, ExecutableVersion().c_str());
  info.Switches = detail::SwitchesFrom(ReportOptionsFrom(reporter->Settings()));
  reporter->SetCollector(
      config.HelperPath,
      static_cast<int>(std::min<unsigned>(detail::kHelperAnswerMs, options.WatchdogSeconds * 1000 / 2)));
#endif
  if (!detail::InstallSignalHandlers(config)) {
    std::fprintf(stderr, "crash reporter: cannot install the fault handlers; crash reporting is off\n");
#if QUORVIK_CRASHREPORT_REPORTER
    reporter.reset();
#endif
    return false;
  }
  detail::SetFatalBox(ShowFatalBox);
  previousHandler = classlib::SetExceptionHandler(OnException);
  previousTerminate = std::set_terminate(OnTerminate);
  installed = true;
  return true;
}

void Uninstall() {
  if (!installed) return;
  detail::UninstallSignalHandlers();
  classlib::SetExceptionHandler(previousHandler);
  std::set_terminate(previousTerminate);
#if QUORVIK_CRASHREPORT_REPORTER
  reporter.reset();
#endif
  boxPresenter.reset();
  installed = false;
}

std::string ReportPath() {
#if QUORVIK_CRASHREPORT_REPORTER
  return reporter ? reporter->ReportPath() : std::string();
#else
  return {};
#endif
}

}  // namespace crashreport

extern "C" __declspec(dllexport) int TraceProcess() {
#if QUORVIK_CRASHREPORT_REPORTER
  using namespace crashreport;
  if (!reporter) return -1;
  try {
    return reporter->Trace("TraceProcess: a report of the running process, no error").Ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
#else
  return -1;
#endif
}

// The crash reporter's module: installs and removes everything, and acts on
// the user's answer (restart, close). The systems' halves (unit_p.h) do
// only what differs.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "classlib/dispatch.h"
#include "classlib/units.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/crashreport.h"
#include "crashreport/describe_error.h"
#include "crashreport/exception_box.h"
#include "crashreport/program_location_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report_file.h"
#include "crashreport/reporter.h"
#include "crashreport/seal.h"
#include "crashreport/signals_p.h"
#include "unit_p.h"

namespace crashreport {
namespace {

// Owned here only when Install had no presenter from its options; it is freed together with the
// reporter, and only this presenter is given the reporter's mail settings.
std::unique_ptr<TBoxPresenter> boxPresenter;
// Not null only while installed: it is set late in Install, reset when the signal handlers fail,
// and reset by Uninstall. TraceProcess and ReportPath test it rather than installed.
std::unique_ptr<TReporter> reporter;
// Whatever the class library and the runtime had before Install; Uninstall puts both back.
classlib::TExceptionHandler previousHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;
// A second Install returns true without looking at its options, and Uninstall before Install does
// nothing.
bool installed = false;

// The reporter's presenter, with the watchdog over the handling of an error
// (detail::ArmWatchdog) stopped before anything waits for the user.
class TWatchedPresenter : public TPresenter {
 public:
  // Install sets this before the reporter is given this presenter, so every call forwards to the
  // presenter in use.
  TPresenter* Inner = nullptr;
  // Only the three calls that wait for the user disarm the watchdog; waiting boxes, the clipboard
  // and screenshots pass straight through.
  void ShowWait(const std::string& title, const std::string& text) override { Inner->ShowWait(title, text); }
  void HideWait() override { Inner->HideWait(); }
  TBoxAnswer ShowExceptionBox(const TBoxModel& box) override {
    detail::DisarmWatchdog();
    return Inner->ShowExceptionBox(box);
  }
  void ShowMessage(const std::string& title, const std::string& text, const std::string& okText) override {
    detail::DisarmWatchdog();
    Inner->ShowMessage(title, text, okText);
  }
  void PutOnClipboard(const std::string& text) override { Inner->PutOnClipboard(text); }
  void TakeScreenshot(bool take) override { Inner->TakeScreenshot(take); }
  void MailWithAssistant(const std::string& assistant, const std::string& report,
                         const std::string& savedTo) override {
    detail::DisarmWatchdog();
    Inner->MailWithAssistant(assistant, report, savedTo);
  }
};
TWatchedPresenter watchedPresenter;

void OnException(std::exception_ptr error, const char* handler) {
  // The watchdog covers only the reporter's handling. Restart and Close end the process, and any
  // other answer returns to the caller.
  detail::ArmWatchdog();
  TOutcome outcome = reporter->Handle(DescribeError(error), handler);
  detail::DisarmWatchdog();
  // RestartProgram never returns, so after a restart the Close test is never reached.
  if (outcome.Answer == TBoxAnswer::Restart)
    detail::RestartProgram(watchedPresenter, reporter->Settings().Expanded("TitleBar", reporter->AppName()),
                           reporter->Settings().Text("OkBtnTxt"));
  if (outcome.Answer == TBoxAnswer::Close) detail::CloseProgram();
}

// An exception escaped everything (a worker thread, a destructor, a noexcept
// function): note it in the crash record for the helper, then abort, which
// takes the fatal path.
[[noreturn]] void OnTerminate() {
  detail::TCrashInfo& info = detail::CrashInfo();
  if (std::exception_ptr error = std::current_exception()) {
    TErrorDescription d = DescribeError(error);
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, d.ErrorClass.c_str());
    detail::CopyText(info.Message, sizeof info.Message, d.Message.c_str());
    // The count is capped at kMaxThrowFrames, so a longer throw stack keeps only its first frames
    // in the fixed record.
    info.ThrowCount =
        static_cast<std::int32_t>(std::min<std::size_t>(d.ThrowPcs.size(), detail::kMaxThrowFrames));
    for (int i = 0; i < info.ThrowCount; ++i) info.ThrowPcs[i] = d.ThrowPcs[i];
  } else {
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, "std::terminate");
    detail::CopyText(info.Message, sizeof info.Message,
                     "std::terminate was called without an active exception.");
  }
  // Set on both branches, so the helper always finds a class and a message in the record.
  info.HaveException = 1;
  std::abort();
}

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

// The class library runs Initialize at start and Finalize at end, so the unit installs with the
// default options.
const classlib::TUnit unit = {"crashreport", Initialize, Finalize};

}  // namespace

const classlib::TUnit& Unit() { return unit; }

// Returns true when installed. Returns false, after a line on stderr where shown, when the
// settings do not read, are disabled, or the fault handlers fail. RefuseToStart never returns.
bool Install(const TOptions& options) {
  if (installed) return true;
  const detail::TProgramLocation& where = detail::ProgramLocation();
  const std::string appName = !options.AppName.empty() ? options.AppName : detail::AppNameOf(where);
  // The seal first, whatever the settings say: damaged settings are damage.
  if (options.CheckSeal) {
    const std::string refusal = SealRefusal(detail::SealCheckPath(where), where.Path);
    if (!refusal.empty()) detail::RefuseToStart(appName, refusal);
  }
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    // Unreadable settings end the program only when the seal is checked and required. Otherwise
    // reporting is simply off.
    if (options.CheckSeal && SealRequired())
      detail::RefuseToStart(appName,
                            (where.Path.empty() ? "the program file" : where.Path) +
                                " is corrupt: its crash reporter settings do not read back: " + error + ".");
    std::fprintf(stderr, "crash reporter: %s; crash reporting is off\n", error.c_str());
    return false;
  }
  // A disabled reporter installs nothing and prints nothing.
  if (!settings->Bool("Enabled")) return false;

  const std::string fileName = settings->Text("BugRepFile");
  const std::string reportPath =
      options.ReportPath.empty() ? ChooseReportPath(fileName, where.ReachDir()) : options.ReportPath;
  TPresenter* presenter = options.Presenter;
  if (!presenter) {
    boxPresenter = std::make_unique<TBoxPresenter>();
    presenter = boxPresenter.get();
  }
  // This must come before the reporter is made, because the reporter keeps only the watched
  // wrapper.
  watchedPresenter.Inner = presenter;
  reporter =
      std::make_unique<TReporter>(std::move(*settings), appName, reportPath, &watchedPresenter, where.Path);
  if (boxPresenter) boxPresenter->SetMailSettings(&reporter->Settings(), appName);

  detail::TCrashInfo& info = detail::CrashInfo();
  detail::CopyText(info.Version, sizeof info.Version, ExecutableVersion().c_str());
  info.Switches = detail::SwitchesFrom(ReportOptionsFrom(reporter->Settings()));
  detail::TSignalConfig config;
  config.HelperPath = options.HelperPath.empty() ? where.Reach(detail::kHelperFileName) : options.HelperPath;
  config.ReportPath = reportPath;
  config.FallbackPath = FallbackReportPath(fileName);
  config.Executable = where.Path;
  config.ProgramDir = where.ReachDir();
  config.WatchdogSeconds = options.WatchdogSeconds;
  config.AppName = appName;
  // The system half may add its own fields, such as the box path on Linux, before the handlers
  // copy the config.
  detail::AddSystemConfig(where, config);
  // The report of a handled error comes from the helper within half the
  // watchdog's time, so that a helper that hangs does not set it off.
  reporter->SetCollector(
      config.HelperPath,
      static_cast<int>(std::min<unsigned>(detail::kHelperAnswerMs, options.WatchdogSeconds * 1000 / 2)));
  // Until this succeeds nothing global has been replaced, so a failure only has to free what was
  // made here.
  if (!detail::InstallSignalHandlers(config)) {
    std::fprintf(stderr, "crash reporter: cannot install the fault handlers; crash reporting is off\n");
    reporter.reset();
    boxPresenter.reset();
    return false;
  }
  // Chained only after the fault handlers are in place, so a failed install leaves the earlier
  // handlers untouched.
  previousHandler = classlib::SetExceptionHandler(OnException);
  previousTerminate = std::set_terminate(OnTerminate);
  installed = true;
  detail::SystemInstalled(appName);
  return true;
}

void Uninstall() {
  if (!installed) return;
  // This runs in reverse order of Install. The reporter is freed last, after every path that could
  // call it is gone.
  detail::UninstallSignalHandlers();
  detail::SystemUninstalled();
  classlib::SetExceptionHandler(previousHandler);
  std::set_terminate(previousTerminate);
  reporter.reset();
  boxPresenter.reset();
  installed = false;
}

// Empty when not installed.
std::string ReportPath() { return reporter ? reporter->ReportPath() : std::string(); }

}  // namespace crashreport

// Exported from the executable by its link (crashreport_export_symbols).
extern "C" int TraceProcess() {
  using namespace crashreport;
  // Returns 0 only when the trace reports Ok. Every exception is caught, so none crosses this C
  // entry point.
  if (!reporter) return -1;
  try {
    return reporter->Trace("TraceProcess: a report of the running process, no error").Ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

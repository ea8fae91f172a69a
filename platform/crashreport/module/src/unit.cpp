// The crash reporter's module: installs and removes everything, and acts on
// the user's answer (restart, close).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "classlib/application.h"
#include "classlib/dispatch.h"
#include "classlib/exceptions.h"
#include "classlib/extctrls.h"
#include "classlib/units.h"
#include "crashreport/clipboard_keeper.h"
#include "crashreport/crash_box_message_p.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/crashreport.h"
#include "crashreport/exception_box.h"
#include "crashreport/program_location_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report_file.h"
#include "crashreport/reporter.h"
#include "crashreport/seal.h"
#include "crashreport/signals_p.h"
#include "crashreport/throw_site_p.h"

namespace crashreport {
namespace {

std::unique_ptr<TBoxPresenter> boxPresenter;
std::unique_ptr<TReporter> reporter;
classlib::TExceptionHandler previousHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;
bool installed = false;
int standbyBox = -1;  // the socket to the standby crash box (StartCrashBox)
std::string boxPath;

// The standby box ends when its socket closes.
void CloseStandbyBox() {
  if (standbyBox < 0) return;
  detail::SetStandbyBox(-1);
  ::close(standbyBox);
  standbyBox = -1;
}

// The box of a fatal crash, loaded in advance and waiting: a crash then
// shows it sooner by the time its libraries take to load (about 30 ms). It
// loads once the program has been up for a while, not beside its start-up;
// a fatal crash before then starts a box of its own.
constexpr int kStandbyBoxDelayMs = 2000;

void StartStandbyBox() {
  if (!installed || standbyBox >= 0 || !reporter) return;
  standbyBox = detail::StartCrashBox(boxPath, reporter->AppName(), true);
  detail::SetStandbyBox(standbyBox);
}

// Once the class library's Application is up: a timer of its own, freed
// with it.
class TStandbyTimer : public classlib::TTimer {
 public:
  explicit TStandbyTimer(classlib::TComponent* owner) : TTimer(owner) {
    SetInterval(kStandbyBoxDelayMs);
    OnTimer = classlib::TNotifyEvent::Of<&TStandbyTimer::Elapsed>(this);
  }

 private:
  void Elapsed(classlib::TObject*) {
    SetEnabled(false);
    StartStandbyBox();
  }
};

void ScheduleStandbyBox() {
  if (installed && classlib::Application) new TStandbyTimer(classlib::Application);
}

// The reporter's presenter, with the watchdog over the handling of an error
// (detail::ArmWatchdog) stopped before anything waits for the user.
class TWatchedPresenter : public TPresenter {
 public:
  TPresenter* Inner = nullptr;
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

// "close application". The report on the clipboard stays there.
[[noreturn]] void Close() {
  HandOnClipboard(boxPath, boxPath);
  std::fflush(nullptr);
  ::_exit(1);
}

// "restart application": a new process of the program now at the path this
// one started from (an update may have replaced the file since), with the
// same arguments; this one ends without running the program's shutdown,
// whose state an error may have spoilt. Says so when the new process cannot
// start, and ends all the same.
[[noreturn]] void Restart() {
  const detail::TProgramLocation& where = detail::ProgramLocation();
  std::vector<std::string> arguments;
  for (int i = 0; i < classlib::ArgCount(); ++i) arguments.emplace_back(classlib::ArgValues()[i]);
  std::string error;
  if (!detail::StartProgram(where.Reach(where.Name), arguments, where.Path, &error)) {
    std::fprintf(stderr, "%s: %s\n", reporter->AppName().c_str(), error.c_str());
    watchedPresenter.ShowMessage(reporter->Settings().Expanded("TitleBar", reporter->AppName()), error,
                                 reporter->Settings().Text("OkBtnTxt"));
    Close();
  }
  HandOnClipboard(boxPath, boxPath);
  std::fflush(nullptr);
  ::_exit(0);
}

void OnException(std::exception_ptr error, const char* handler) {
  detail::ArmWatchdog();
  TOutcome outcome = reporter->Handle(error, handler);
  detail::DisarmWatchdog();
  if (outcome.Answer == TBoxAnswer::Restart) Restart();
  if (outcome.Answer == TBoxAnswer::Close) Close();
}

// An exception escaped everything (a worker thread, a destructor, a noexcept
// function): note it in the crash record for the helper, then abort, which
// goes down the fatal-signal path.
[[noreturn]] void OnTerminate() {
  detail::TCrashInfo& info = detail::CrashInfo();
  if (std::exception_ptr error = std::current_exception()) {
    TErrorDescription d = DescribeError(error);
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, d.ErrorClass.c_str());
    detail::CopyText(info.Message, sizeof info.Message, d.Message.c_str());
    info.ThrowCount =
        static_cast<std::int32_t>(std::min<std::size_t>(d.ThrowPcs.size(), detail::kMaxThrowFrames));
    for (int i = 0; i < info.ThrowCount; ++i) info.ThrowPcs[i] = d.ThrowPcs[i];
  } else {
    detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, "std::terminate");
    detail::CopyText(info.Message, sizeof info.Message,
                     "std::terminate was called without an active exception.");
  }
  info.HaveException = 1;
  std::abort();
}

// The executable is damaged, or cannot be checked: say so on stderr and in a
// box, then end with status 1. The box comes from a child process: where the
// toolkit finds no display it ends the process it runs in, and this one must
// still end as documented.
[[noreturn]] void Refuse(const std::string& name, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // The line is on stderr already; the toolkit's complaints are not wanted.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 2);
    int argc = 1;
    std::string argv0 = name;
    char* argv[] = {argv0.data(), nullptr};
    static const classlib::TUnit units[] = {classlib::Unit()};
    classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, argc, argv);
    TBoxPresenter presenter;
    presenter.ShowMessage(name, line, "&OK");
    ::_exit(0);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::exit(1);
}

// Checks the running file (through /proc/self/exe, so that neither the
// path's length nor a later replacement matters) against its build seal;
// refuses a damaged file, and one that cannot be read back to be checked.
void CheckExecutable(const detail::TProgramLocation& where, const std::string& name) {
  std::string shown = where.Path.empty() ? "the program file" : where.Path;
  errno = 0;
  TSealState seal = CheckSeal("/proc/self/exe");
  int reason = errno;
  if (seal == TSealState::Corrupt || (seal == TSealState::NotSealed && SealRequired()))
    Refuse(name, shown + " is corrupt: its content does not match the checksum written when it was built.");
  if (seal == TSealState::Unreadable && SealRequired())
    Refuse(name, shown + " cannot be checked for damage: it cannot be read: " + std::strerror(reason) + ".");
}

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

const classlib::TUnit unit = {"crashreport", Initialize, Finalize};

}  // namespace

const classlib::TUnit& Unit() { return unit; }

bool Install(const TOptions& options) {
  if (installed) return true;
  const detail::TProgramLocation& where = detail::ProgramLocation();
  std::string appName =
      !options.AppName.empty() ? options.AppName : (where.Name.empty() ? "Quorvik" : where.Name);
  // The seal first, whatever the settings say: damaged settings are damage.
  if (options.CheckSeal) CheckExecutable(where, appName);
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    if (options.CheckSeal && SealRequired())
      Refuse(appName, (where.Path.empty() ? "the program file" : where.Path) +
                          " is corrupt: its crash reporter settings do not read back: " + error + ".");
    std::fprintf(stderr, "crash reporter: %s; crash reporting is off\n", error.c_str());
    return false;
  }
  if (!settings->Bool("Enabled")) return false;

  const std::string& fileName = settings->Text("BugRepFile");
  std::string reportPath =
      options.ReportPath.empty() ? ChooseReportPath(fileName, where.ReachDir()) : options.ReportPath;
  TPresenter* presenter = options.Presenter;
  if (!presenter) {
    boxPresenter = std::make_unique<TBoxPresenter>();
    presenter = boxPresenter.get();
  }
  watchedPresenter.Inner = presenter;
  reporter =
      std::make_unique<TReporter>(std::move(*settings), appName, reportPath, &watchedPresenter, where.Path);
  if (boxPresenter) boxPresenter->SetMailSettings(&reporter->Settings(), appName);

  detail::TCrashInfo& info = detail::CrashInfo();
  detail::CopyText(info.Version, sizeof info.Version, ExecutableVersion().c_str());
  info.Switches = detail::SwitchesFrom(ReportOptionsFrom(reporter->Settings()));
  detail::TSignalConfig config;
  config.HelperPath = options.HelperPath.empty() ? where.Reach("quorvik-crashhelper") : options.HelperPath;
  config.ReportPath = reportPath;
  config.FallbackPath = FallbackReportPath(fileName);
  config.Executable = where.Path;
  config.ProgramDir = where.ReachDir();
  config.ProgramDirFd = where.DirFd;
  config.WatchdogSeconds = options.WatchdogSeconds;
  boxPath = where.Reach("quorvik-crashbox");
  config.BoxPath = boxPath;
  config.AppName = appName;
  reporter->SetCollector(
      config.HelperPath,
      static_cast<int>(std::min<unsigned>(detail::kHelperAnswerMs, options.WatchdogSeconds * 1000 / 2)));
  if (!detail::InstallSignalHandlers(config)) {
    std::fprintf(stderr, "crash reporter: cannot install the fault handlers; crash reporting is off\n");
    reporter.reset();
    CloseStandbyBox();
    return false;
  }
  previousHandler = classlib::SetExceptionHandler(OnException);
  previousTerminate = std::set_terminate(OnTerminate);
  installed = true;
  classlib::CallOnApplicationStart(ScheduleStandbyBox);
  return true;
}

void Uninstall() {
  if (!installed) return;
  detail::UninstallSignalHandlers();
  CloseStandbyBox();
  classlib::SetExceptionHandler(previousHandler);
  std::set_terminate(previousTerminate);
  reporter.reset();
  boxPresenter.reset();
  installed = false;
}

std::string ReportPath() { return reporter ? reporter->ReportPath() : std::string(); }

}  // namespace crashreport

extern "C" [[gnu::visibility("default")]] int TraceProcess() {
  using namespace crashreport;
  if (!reporter) return -1;
  try {
    return reporter->Trace("TraceProcess: a report of the running process, no error").Ok ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

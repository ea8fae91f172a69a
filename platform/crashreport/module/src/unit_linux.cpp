// The crash reporter's module, its Linux half (unit_p.h): the standby crash
// box, the ends of the program after an error, and the refusal of a damaged
// program from a child process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "classlib/extctrls.h"
#include "classlib/units.h"
#include "crashreport/box_model.h"
#include "crashreport/clipboard_keeper.h"
#include "crashreport/exception_box.h"
#include "crashreport/launch_p.h"
#include "crashreport/program_location_p.h"
#include "crashreport/signals_linux_p.h"
#include "crashreport/signals_p.h"
#include "unit_p.h"

namespace crashreport::detail {
namespace {

int standbyBox = -1;  // the socket to the standby crash box (StartCrashBox)
std::string boxPath, appName;
bool installed = false;

// The standby box ends when its socket closes.
void CloseStandbyBox() {
  if (standbyBox < 0) return;
  SetStandbyBox(-1);
  ::close(standbyBox);
  standbyBox = -1;
}

// The box of a fatal crash, loaded in advance and waiting: a crash then
// shows it sooner by the time its libraries take to load (about 30 ms). It
// loads once the program has been up for a while, not beside its start-up;
// a fatal crash before then starts a box of its own.
constexpr int kStandbyBoxDelayMs = 2000;

void StartStandbyBox() {
  if (!installed || standbyBox >= 0) return;
  standbyBox = StartCrashBox(boxPath, appName, true);
  SetStandbyBox(standbyBox);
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

}  // namespace

const char* const kHelperFileName = "quorvik-crashhelper";

std::string AppNameOf(const TProgramLocation& where) { return where.Name.empty() ? "Quorvik" : where.Name; }

// /proc/self/exe: neither the path's length nor a later replacement matters.
std::string SealCheckPath(const TProgramLocation&) { return "/proc/self/exe"; }

// The box comes from a child process: where the toolkit finds no display it
// ends the process it runs in, and this one must still end as documented.
void RefuseToStart(const std::string& name, const std::string& line) {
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

void AddSystemConfig(const TProgramLocation& where, TSignalConfig& config) {
  config.ProgramDirFd = where.DirFd;
  boxPath = where.Reach("quorvik-crashbox");
  config.BoxPath = boxPath;
}

void SystemInstalled(const std::string& name) {
  appName = name;
  installed = true;
  classlib::CallOnApplicationStart(ScheduleStandbyBox);
}

void SystemUninstalled() {
  CloseStandbyBox();
  installed = false;
}

void CloseProgram() {
  HandOnClipboard(boxPath, boxPath);
  std::fflush(nullptr);
  ::_exit(1);
}

void RestartProgram(TPresenter& presenter, const std::string& title, const std::string& okText) {
  const TProgramLocation& where = ProgramLocation();
  std::vector<std::string> arguments;
  for (int i = 0; i < classlib::ArgCount(); ++i) arguments.emplace_back(classlib::ArgValues()[i]);
  std::string error;
  if (!StartProgram(where.Reach(where.Name), arguments, where.Path, &error)) {
    std::fprintf(stderr, "%s: %s\n", appName.c_str(), error.c_str());
    presenter.ShowMessage(title, error, okText);
    CloseProgram();
  }
  HandOnClipboard(boxPath, boxPath);
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace crashreport::detail

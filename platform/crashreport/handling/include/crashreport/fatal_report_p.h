// What the crash helper decides after a fatal crash, the same on both
// systems (helper_main_linux.cpp, helper_main_win.cpp): the rule for the
// error's class, the report, its save, the box's note, and the message the
// box of the crash gets. The helpers do only what the systems make differ:
// reading the crashed process, answering it, and bringing up the box.
// Internal; Qt-free.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "crashreport/box_message_p.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/report_file.h"
#include "crashreport/reporter.h"
#include "crashreport/settings.h"

namespace crashreport::detail {

struct TFatalReport {
  TRule Rule;
  std::string Report;  // empty when the rule wants none
  bool AutoSave = false;
  TSaveResult Saved;  // when AutoSave
  std::size_t Limit = 0;
  // The crashed process may end without writing its own short report: the
  // report is saved, or none is to be ('d'; else 'n').
  bool Settled() const { return !AutoSave || Saved.Ok; }
  char Answer() const { return Settled() ? 'd' : 'n'; }
};

// The rule for a fatal crash: by the class of the exception that escaped,
// else of the fault or signal.
TRule FatalRule(const TCrashSettings& settings, const TCrashInfo& info);

// The rule for the crash's class (FatalRule), then the report (made by collect, unless
// the rule wants none), appended to reportFile at once; its trim is left to
// TrimAfterBox. info.NoSuspend follows the rule.
TFatalReport MakeFatalReport(const TCrashSettings& settings, TCrashInfo& info, const std::string& reportFile,
                             const std::function<std::string(const TCrashInfo&)>& collect);

// The box's message for it: why the program cannot continue, where the
// report went, the report, the presentation the rule asks for (the plain
// message box of presentation 3, the assistant of presentation 1), and how
// to restart the program.
TCrashBoxMessage FatalBoxMessage(const TCrashSettings& settings, const TCrashInfo& info,
                                 const TFatalReport& fatal, const std::string& reportFile,
                                 const std::string& executable, std::vector<std::string> arguments);

// Brings the report file back within its limit, last, after the box: cut
// off, the report is in the file all the same. The error ("" when none).
std::string TrimAfterBox(const TFatalReport& fatal);

}  // namespace crashreport::detail

// The crash reporter's handling of an error that escaped program code: the
// rule for its class, duplicate suppression, the report, saving, clipboard,
// and what the user is shown. Showing goes through TPresenter (box_model.h),
// so that this part stays Qt-free and tests can watch it; the class
// library's boxes implement it (exception_box.h). Main thread only; never inside a signal handler.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/box_model.h"
#include "crashreport/error_description.h"
#include "crashreport/report_file.h"
#include "crashreport/settings.h"
#include "crashreport/symbols.h"

namespace crashreport {

namespace detail {
struct TCrashInfo;
}

// The rule that applies to an error class: filter 1 or 2 when the class is in
// F1Classes / F2Classes, else the general rule (Filter 0). The rules' NoHandlers
// has nothing to act on: the crash reporter offers no event handlers.
struct TRule {
  int Filter = 0;
  bool NoBugRep = false;
  bool NoScrShot = false;
  bool NoSuspend = false;
  int ShowCfg = 0;
  std::string Assistant;
};
TRule RuleFor(const TCrashSettings& settings, std::string_view errorClass);

// What happened to one error, for the caller (and tests).
struct TOutcome {
  bool Duplicate = false;
  bool Shown = false;  // exception box or message box
  int Presentation = 0;
  bool Reported = false;  // a report was built
  TSaveResult Saved;      // when Reported and AutoSave
  std::string Report;
  TBoxAnswer Answer = TBoxAnswer::Continue;
};

class TReporter {
 public:
  // presenter must outlive the reporter. reportPath: the bug report file.
  // executable: the program's path for reports (default: what
  // /proc/self/exe says now, which is wrong once the file was replaced).
  TReporter(TCrashSettings settings, std::string appName, std::string reportPath, TPresenter* presenter,
            std::string executable = {});

  // Handles an error (describe_error.h describes an exception) that escaped
  // the handler called handler: duplicate
  // check (NoDupExcepts with rule DupExceptDef), rule by class, report,
  // save, clipboard, box. Returns the outcome; acting on Restart and Close is
  // the caller's. Never throws.
  //
  // Duplicate rules: 0 nothing is a duplicate; 1 an error with the same
  // class, message and throw address as one already handled in this run;
  // 2 the same class and message wherever thrown. A duplicate is neither
  // shown nor saved again, and the program continues.
  TOutcome Handle(const TErrorDescription& error, const char* handler) noexcept;

  // A report of the running process (no error): header, the calling
  // thread's stack and the other threads', appended to the report file.
  // Returns the save result.
  TSaveResult Trace(std::string_view reason);

  // The crash helper that reports from outside this process, so that the
  // other threads can be paused and read (quorvik-crashhelper --collect),
  // and how long to wait for it (below the watchdog over the handling of an
  // error). Without one, or when it fails, the report lists the other
  // threads without their stacks and says why.
  void SetCollector(std::string helperPath, int timeoutMs) {
    FCollector = std::move(helperPath);
    FCollectorTimeoutMs = timeoutMs;
  }

  const TCrashSettings& Settings() const { return FSettings; }
  const std::string& ReportPath() const { return FReportPath; }
  const std::string& AppName() const { return FAppName; }

  // The report's text for an error. onSlow, when set, is called once when
  // making it takes long enough for the waiting box. noSuspend: the error's
  // rule says not to pause the other threads.
  std::string BuildReport(const TErrorDescription& error, const char* handler,
                          const std::function<void()>& onSlow = {}, bool noSuspend = false) const;

 private:
  TSaveResult Save(const std::string& report, TTrim trim = TTrim::Now) const;
  // The report of the record, from the crash helper, else made here.
  std::string MakeReport(const detail::TCrashInfo& record, const std::function<void()>& onSlow) const;

  TCrashSettings FSettings;
  std::string FAppName;
  std::string FReportPath;
  TPresenter* FPresenter;
  std::string FExecutable;
  std::string FCollector;
  int FCollectorTimeoutMs = 0;
  std::set<std::string> FSeen;
  bool FHandling = false;
};

// The box's line on saving, for a report meant for usualPath: the reason
// when saving failed, the file when it went elsewhere or into the user's
// state folder (FallbackReportPath: an installed program's reports go
// there, where nobody would look for them), else "".
std::string SaveNote(const TSaveResult& saved, const std::string& usualPath);

// The report file's size limit in bytes: BugRepFileSize counts kibibytes. A
// report with every thread, the modules and the processes takes 20 to 40 KB,
// and the file is to keep the earlier ones (counted in bytes, 50000 would
// hold two).
std::size_t ReportFileLimit(const TCrashSettings& settings);

// The executable's file version from its version block ("0.0.0.0"), or "".
std::string ExecutableVersion();

}  // namespace crashreport

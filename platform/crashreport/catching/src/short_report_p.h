// The report a crashed process writes itself when its crash helper did not
// save one, and the check that the helper did not save it after all: one
// writer for both systems' fatal paths (signals_linux.cpp, signals_win.cpp).
// Everything is made ready at start (Prepare); the rest allocates nothing.
// The entry is framed as the report file frames every entry and appended
// under the lock every writer of the file takes (AppendPrepared), to the
// report file, else to the fallback file in the user's state folder.
// Internal.
#pragma once

#include <cstddef>
#include <string>

#include "crashreport/crash_info_p.h"
#include "crashreport/report_file.h"

namespace crashreport::detail {

// What became of the crash helper of a fatal crash.
enum class THelperResult {
  Saved,       // it saved the report
  NotSaved,    // it could not save it (it goes on to show its box)
  NotStarted,  // it could not be started
  Failed,      // it died or did not answer in time, and was ended
};

// Why the helper's report is missing, for the short report's first line.
const char* WhyHelperFailed(THelperResult result);

// The system's own lines of a short report (short_report_linux.cpp,
// short_report_win.cpp): what kind of error (a signal, an exception code),
// then, after the common lines, what the crashed process can find out
// itself (on Windows its stack and threads). context: the system's
// processor context of the failing thread, or nullptr. Allocation-free.
void AppendErrorKindLines(char* text, std::size_t size, const TCrashInfo& info);
void AppendProcessLines(char* text, std::size_t size, const TCrashInfo& info, const void* context);

// Makes the folder of the fallback file at path, as the report file's code
// would, and checks that it is the user's own. Allocation-free.
bool MakeFallbackFolder(const TPreparedReportFile& fallback);

// Fills the record's CrashId: "<pid>-<nanoseconds since the epoch>", which
// tells this crash's report from others in the report file.
void SetCrashId(TCrashInfo& info, unsigned long long nanosecondsSinceEpoch);

class TShortReport {
 public:
  // At start: the files, and the program's path for the report.
  void Prepare(const std::string& reportPath, const std::string& fallbackPath, const std::string& executable);

  // Before the helper starts: where both files stand, so that HelperSavedTo
  // reads only what is added after.
  void Mark();

  // The file, of the two, to which a whole report of crashId was added
  // since Mark; nullptr when neither.
  const char* HelperSavedTo(const char* crashId) const;

  // After the helper: whether the crash's report is saved (the helper said
  // so, or one that failed saved it before), else writes the short report.
  struct TOutcome {
    const char* SavedTo = nullptr;  // the file that holds the crash's report; nullptr: none took it
    bool Own = false;               // the report there is this process's short one (Text())
  };
  TOutcome SaveUnlessHelperDid(THelperResult helper, const TCrashInfo& info, const void* context);

  // Composes the short report of info into Text() and writes it framed;
  // the path written or nullptr.
  const char* Write(const TCrashInfo& info, THelperResult helper, const void* context);

  // The last short report's text (without its frame), for the box.
  const char* Text() const { return FText; }
  const char* ReportPath() const { return FReport.Path.c_str(); }

 private:
  TPreparedReportFile FReport, FFallback;
  TReportFileMark FReportMark, FFallbackMark;
  std::string FExecutable;
  char FText[8192] = "";
  char FEntry[8192 + 128] = "";
};

}  // namespace crashreport::detail

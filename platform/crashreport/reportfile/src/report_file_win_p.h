// The report file's pieces on Windows, shared by its appending and trimming
// (report_file_win.cpp, report_trim_win.cpp). Paths are UTF-8 here and
// UTF-16 at the system's calls (SystemPath: long ones too). Internal.
#pragma once

#include <string>
#include <string_view>

#include "classlib/windows.h"
#include "report_file_p.h"

namespace crashreport::detail {

// Where OpenReportFile gave up: GetLastError holds the system's reason for
// Open and Lock (ERROR_LOCK_VIOLATION when the wait ran out).
enum class TFailedStep { Open, Link, NotFile, Lock };

// The report file open under its lock. The lock is on a file of its own
// beside the report, <path>.lock: the report file itself must be free to be
// replaced (a rewrite moves a new file over it, which the system refuses
// while anyone holds the old one open), and a lock on its content would
// stop every other handle reading it. Both files are opened sharing
// reading, writing and deletion.
struct TLockedReport {
  HANDLE Lock = INVALID_HANDLE_VALUE;
  HANDLE File = INVALID_HANDLE_VALUE;  // closed before a rewrite moves the new file in
  TLockedReport() = default;
  TLockedReport(const TLockedReport&) = delete;
  TLockedReport& operator=(const TLockedReport&) = delete;
  ~TLockedReport() { Close(); }
  void CloseFile();
  void Close();  // releases the lock
};

// Opens the report file at path under its lock, taken within lockWaitMs:
// exclusive (for writing; the report file made when absent, with create)
// or shared (for reading; a missing report file fails without making the
// lock's file). Neither file is opened through a link at its name (the
// link itself is opened, and refused), and only a file on disk (not a
// device or pipe) is used. False with *failed set.
bool OpenReportFile(const std::string& path, bool exclusive, bool create, int lockWaitMs,
                    TLockedReport* report, TFailedStep* failed);
// The same for a report and a lock file named as the system's calls take
// them (SystemPath): allocation-free.
bool OpenReportFile(const wchar_t* name, const wchar_t* lockName, bool exclusive, bool create, int lockWaitMs,
                    TLockedReport* report, TFailedStep* failed);

// The message for a failed OpenReportFile, from GetLastError.
std::string OpenFailure(std::string_view path, TFailedStep failed, int lockWaitMs);

// The whole file behind file, from its start. False on failure.
bool ReadAll(HANDLE file, std::string& out);

// Writes all of data at offset. False on failure.
bool WriteAt(HANDLE file, std::string_view data, unsigned long long offset);

// The file's size; -1 when it cannot be read.
long long SizeOf(HANDLE file);

// Whether the file ends with a whole entry's end marker (an empty file
// counts as clean).
bool EndsCleanly(HANDLE file);

// Brings the locked report file at path within maxBytes (TrimReportFile);
// always rewrites it when rewrite is set (its tail was damaged). Returns ""
// or the error.
std::string TrimLocked(TLockedReport& report, const std::string& path, std::size_t maxBytes, bool rewrite);

}  // namespace crashreport::detail

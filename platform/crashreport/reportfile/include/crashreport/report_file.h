// The bug-report file: every report is appended to it as one framed entry,
//
//   ======== bug report begin, <n> bytes ========
//   <exactly n bytes of report text, ending in a newline>
//   ======== bug report end ========
//
// so that a reader can tell whole reports from a damaged tail or garbage. An
// append holds an exclusive lock (flock) on the file, so appends from several
// processes land whole and in some order. A new report is safe first: it is
// appended in one write and fsync'ed before anything slow happens. Only then,
// when the file has passed its size limit, do the oldest whole entries go
// (the trim: the file is rewritten through a temporary file <path>.tmp.<pid>
// and rename, never cut in place); damaged parts go at the same time. A trim
// that is cut off (the process killed, the disk full) leaves the file whole,
// with the new report in it, and at most a temporary file, which the next
// trim removes. Qt-free; OpenReportForAppend, MarkReportFile and
// HoldsCrashReport are async-signal-safe, the rest allocates.
//
// The file is only ever used when it is a regular file of the effective
// user's own, reached without a symbolic link at its name (the folder may be
// shared, and a link or FIFO planted there must not redirect or stall a
// report); new files get mode 0600, as reports can hold private data. No
// wait for another process's lock lasts longer than kReportLockWaitMs.
//
// On Windows paths are UTF-8 (any length, any names) and the lock is a
// LockFileEx lock on a file of its own beside the report, <path>.lock, which
// stays: the system refuses to move a new file over a report that anyone
// holds open, so the report is opened only under that lock. A link at the
// report's name is refused as a symbolic link is; no owner is checked (the
// folders are the user's own). The fallback place is
// %LOCALAPPDATA%\Quorvik. OpenReportForAppend's lock is held until the
// process ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport {

// How long AppendReport and ReadReports wait for a lock that another
// process holds on the file before they give up.
inline constexpr int kReportLockWaitMs = 2000;

// The frame's lines (see the top of this file): the begin marker up to the
// number, and the end marker.
inline constexpr std::string_view kReportBeginMarker = "======== bug report begin, ";
inline constexpr std::string_view kReportEndMarker = "======== bug report end ========\n";

struct TSaveResult {
  bool Ok = false;
  std::string Path;   // the file written, or tried
  std::string Error;  // when !Ok: "cannot save the bug report to <path>: <what>: <reason>"
  // When Ok: the report is in the file, but the file could not be brought
  // back within its limit (the trim failed), in the same form as Error.
  std::string TrimError;
};

// When AppendReport and SaveReport trim the file to its limit: at once, or
// Later, by the caller's TrimReportFile (after the slow work that must not
// wait for a trim of a large file, such as showing the box).
enum class TTrim { Now, Later };

// The report file's place in the state folder, when the executable's folder
// takes no files: <base>/Quorvik/<fileName>, where the base is stateHome when
// given, else $XDG_STATE_HOME when it is an absolute path, else
// <home>/.local/state with home from $HOME when it is an absolute path, else
// from the password database for the effective user. Empty when there is
// no base: never a shared folder such as /tmp. Creates and checks nothing
// (see ChooseReportPath), so that the crash path can work it out at start-up.
// Not async-signal-safe (it allocates).
std::string FallbackReportPath(std::string_view fileName, std::string_view stateHome = {});

// Where the report file goes: <exeDir>/<fileName> when exeDir is a writable
// folder, else FallbackReportPath(fileName, stateHome). The state folder is
// made on the way (new folders mode 0700), and each folder below the base
// (".local", "state", "Quorvik"; the base itself is the user's own setting
// and trusted) must be no symbolic link and owned by the effective user,
// the "Quorvik" folder also not writable by group or others. When there is
// no base or a folder is refused, returns <exeDir>/<fileName> all the same
// (empty when exeDir is empty): the append there fails and SaveReport then
// says why neither place took the report. Never fails otherwise. Not
// async-signal-safe.
std::string ChooseReportPath(std::string_view fileName, std::string_view exeDir,
                             std::string_view stateHome = {});

// Opens the report file at path for a report to be appended, as AppendReport
// does: created with mode 0600 when absent; never through a symbolic link at
// its name; only a regular file owned by the effective user (a FIFO or device
// is refused without blocking); locked with flock(LOCK_EX) within lockWaitMs
// milliseconds, and then still the file at path (a rewrite by another
// process renames a new file over it). Returns the fd, open for reading and
// appending (O_APPEND, O_CLOEXEC) and locked until it is closed; or -1 with
// errno: ELOOP (a symbolic link), ENXIO (not a regular file), EPERM (another
// user's file), EWOULDBLOCK (still locked by another process after
// lockWaitMs), EBUSY (replaced again and again), else open's reason.
// Appends through the fd bypass the size limit and the framing check that
// AppendReport makes. Async-signal-safe: it allocates nothing and makes only
// calls from man 7 signal-safety, besides flock; it sleeps (nanosleep) for
// at most about lockWaitMs.
int OpenReportForAppend(const char* path, int lockWaitMs);

// Frames report as one entry (adding a final newline when it lacks one).
std::string FrameReport(std::string_view report);

// Appends report to the file at path as one entry, fsync'ed, and then (trim
// Now) trims the file to maxBytes (the whole file's size in bytes) as
// TrimReportFile does, under the same lock. A report that alone passes the
// limit is cut at its end, with a line saying so, and is then the only entry
// after the trim. Returns the error, with the system's reason, when the file
// cannot be opened, locked (within kReportLockWaitMs) or written, or is
// refused (a symbolic link, not a regular file, another user's); nothing of
// a failed write stays in the file. A failed trim leaves the report in the
// file (Ok, with TrimError). Never throws for file errors.
TSaveResult AppendReport(const std::string& path, std::string_view report, std::size_t maxBytes,
                         TTrim trim = TTrim::Now);

// AppendReport to path; when that fails, to the same file name in the
// state folder, made and checked as by ChooseReportPath. The result names
// the file written; when both fail, or there is no safe state folder, it
// names path and its Error gives both reasons, path's first, joined by
// "; ". Not async-signal-safe.
TSaveResult SaveReport(const std::string& path, std::string_view report, std::size_t maxBytes,
                       TTrim trim = TTrim::Now);

// Brings the report file at path within maxBytes, under its lock: removes
// the temporary files that cut-off trims left beside it (<name>.tmp.<pid>
// of a process that no longer runs; they only ever hold copies of entries
// that the file holds), and, when the file is larger than maxBytes, keeps
// its newest whole entries that fit (at least the newest one) through a
// temporary file and rename. Returns "" or the error, as TSaveResult's. Not
// async-signal-safe.
std::string TrimReportFile(const std::string& path, std::size_t maxBytes);

// Replaces the newest entry of the file at path whose text is report (as
// AppendReport saved it under maxBytes) by amended, through a temporary file
// and rename under the file's lock, within maxBytes as TrimReportFile keeps
// it; every other entry stays. Used to add what the user gave later (the
// contact and the details) to the saved report. Returns "" or the error, as
// TSaveResult's; "...: amend: the report is no longer in the file" when no
// entry matches (it was trimmed away meanwhile). Not async-signal-safe.
std::string AmendReport(const std::string& path, std::string_view report, std::string_view amended,
                        std::size_t maxBytes);

// Where the report file at a path stood before a report was to be added:
// which file it was and how long. Exists is false when there was none.
struct TReportFileMark {
  bool Exists = false;
  unsigned long long Device = 0, Inode = 0, Size = 0;
};
TReportFileMark MarkReportFile(const char* path);

// The most of the file's end that HoldsCrashReport reads when the file was
// replaced since its mark (another process trimmed it).
inline constexpr unsigned long long kCrashScanBytes = 8ull << 20;

// Whether the file at path holds a whole entry with the line
// "<kCrashIdLabel><crashId>" added since mark: when it is still the marked
// file, only what lies past the mark's size is read; when it was replaced,
// only its last kCrashScanBytes. So a crashed process that checks whether
// its report landed never reads a large file whole. False when the file
// cannot be read. Async-signal-safe: no allocation, fixed buffers; not
// re-entrant.
bool HoldsCrashReport(const char* path, const char* crashId, const TReportFileMark& since);

// The whole reports (texts without their frames) found in the file, oldest
// first. Garbage and half-written entries are skipped. An absent,
// unreadable or refused file (as for AppendReport) gives none, and so does
// one locked by another process for kReportLockWaitMs.
std::vector<std::string> ReadReports(const std::string& path);

// The report file made ready, while allocating is still safe, for a crashed
// process that appends to it without allocating (AppendPrepared): its path,
// and on Windows the names the system's calls take for it and its lock.
struct TPreparedReportFile {
  std::string Path;  // empty: no file
  std::wstring SystemName, SystemLockName;
};
// Not async-signal-safe (it allocates).
TPreparedReportFile PrepareReportFile(const std::string& path);

// Appends data as it is (framed by the caller) to the prepared file under
// the lock every writer of the file takes (the one AppendReport and the
// trim take), waiting at most lockWaitMs for it; refuses what
// OpenReportForAppend refuses (a link at its name, not a regular file,
// another user's); fsyncs it and lets go of the lock before it returns.
// False when the file could not be opened, locked or written whole (errno,
// on Windows the last error, says why). Async-signal-safe on Linux (as
// OpenReportForAppend); allocation-free on Windows.
bool AppendPrepared(const TPreparedReportFile& file, const char* data, std::size_t size, int lockWaitMs);

// MarkReportFile and HoldsCrashReport for a prepared file: allocation-free
// on both systems (the char* versions allocate on Windows).
TReportFileMark MarkReportFile(const TPreparedReportFile& file);
bool HoldsCrashReport(const TPreparedReportFile& file, const char* crashId, const TReportFileMark& since);

// Splits file content into whole reports, as ReadReports does.
std::vector<std::string> ParseReports(std::string_view content);

}  // namespace crashreport

// The report file's own pieces, shared by its appending, trimming and
// scanning (report_file_linux.cpp, report_trim_linux.cpp,
// report_scan_linux.cpp). Internal; Qt-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace crashreport::detail {

// The frame's begin line after the number (report_file.h).
inline constexpr std::string_view kReportBeginSuffix = " bytes ========\n";

// "cannot save the bug report to <path>: <what>: <reason>"; Reason takes
// the reason from errno.
std::string SaveMessage(std::string_view path, std::string_view what, std::string_view reason);
std::string SaveReason(std::string_view path, std::string_view what);

// Where OpenReportFile gave up; errno holds the system's reason, or for
// Refused one of ELOOP (a symbolic link), ENXIO (not a regular file) or
// EPERM (owned by another user), for Lock EWOULDBLOCK when the wait ran out.
enum class TFailedStep { Open, Refused, Lock };

// Opens the report file at path with flags, locked (lockOp: LOCK_EX or
// LOCK_SH) within lockWaitMs, as OpenReportForAppend describes. Returns the
// fd, or -1 with errno and *failed set. Async-signal-safe.
int OpenReportFile(const char* path, int flags, int lockOp, int lockWaitMs, TFailedStep* failed);

// The message for a failed OpenReportFile, from errno.
std::string OpenFailure(std::string_view path, TFailedStep failed, int lockWaitMs);

// The whole file behind fd, from its start. False with errno on failure.
bool ReadAll(int fd, std::string& out);

// The text that AppendReport saves for report under maxBytes: the report
// with a final newline, cut with a line saying so when its entry alone
// would pass maxBytes.
std::string EntryText(std::string_view report, std::size_t maxBytes);

// Whether the file behind fd ends with a whole entry's end marker (an empty
// file counts as clean).
bool EndsCleanly(int fd);

// Brings the locked report file fd at path within maxBytes
// (TrimReportFile); always rewrites it when rewrite is set (its tail was
// damaged). Returns "" or the error.
std::string TrimLocked(int fd, const std::string& path, std::size_t maxBytes, bool rewrite);

}  // namespace crashreport::detail

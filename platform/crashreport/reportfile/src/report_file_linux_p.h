// The report file's pieces on Linux, shared by its appending and trimming
// (report_file_linux.cpp, report_trim_linux.cpp). Internal; Qt-free.
#pragma once

#include <string>
#include <string_view>

#include "report_file_p.h"

namespace crashreport::detail {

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

// Whether the file behind fd ends with a whole entry's end marker (an empty
// file counts as clean).
bool EndsCleanly(int fd);

// Brings the locked report file fd at path within maxBytes
// (TrimReportFile); always rewrites it when rewrite is set (its tail was
// damaged). Returns "" or the error.
std::string TrimLocked(int fd, const std::string& path, std::size_t maxBytes, bool rewrite);

}  // namespace crashreport::detail

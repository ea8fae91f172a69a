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
enum class TFailedStep { Open, Link, NotFile, Lock, Busy };

// Opens the report file at path, locked within lockWaitMs: exclusively
// (for writing, created when absent, with create) or shared (for reading).
// Never through a link at its name (the link itself is opened, and
// refused), only a file on disk (not a device or pipe). Every opener shares
// reading, writing and deletion: the lock, not the sharing, keeps writers
// apart, and a rewrite renames a new file over one that others hold open.
// The lock is on one byte far past any report file's end (LockFileEx: a
// lock on the content would stop every other handle reading it). After the
// lock, the file must still be the one at path (a rewrite by another
// process renames a new file over it), else it is opened again. Returns the
// handle, or INVALID_HANDLE_VALUE with *failed set.
HANDLE OpenReportFile(const std::string& path, bool exclusive, bool create, int lockWaitMs,
                      TFailedStep* failed);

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
std::string TrimLocked(HANDLE file, const std::string& path, std::size_t maxBytes, bool rewrite);

}  // namespace crashreport::detail

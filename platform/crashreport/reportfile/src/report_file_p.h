// The report file's own pieces, shared by its platform-free half
// (report_entries.cpp) and each system's appending, trimming and scanning
// (report_file_<system>.cpp, report_trim_<system>.cpp,
// report_scan_<system>.cpp), whose own pieces are in
// report_file_<system>_p.h. Internal; Qt-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport::detail {

// The frame's begin line after the number (report_file.h).
inline constexpr std::string_view kReportBeginSuffix = " bytes ========\n";

// "cannot save the bug report to <path>: <what>: <reason>"; SaveReason
// takes the reason from the system's last error (errno, GetLastError).
std::string SaveMessage(std::string_view path, std::string_view what, std::string_view reason);
std::string SaveReason(std::string_view path, std::string_view what);

// The text that AppendReport saves for report under maxBytes: the report
// with a final newline, cut with a line saying so when its entry alone
// would pass maxBytes.
std::string EntryText(std::string_view report, std::size_t maxBytes);

// The newest of entries that fit in maxBytes together, framed, oldest
// first; at least the newest one (each entry fits alone: EntryText).
std::string NewestThatFit(const std::vector<std::string>& entries, std::size_t maxBytes);

// Whether entry names a temporary file of the report file called name:
// "<name>.tmp.<pid>".
bool IsTempOf(std::string_view entry, std::string_view name);

// The file content that AmendReport writes in place of content: the newest
// entry saved for report replaced by amended, within maxBytes. False when
// no entry matches.
bool AmendEntries(std::string_view content, std::string_view report, std::string_view amended,
                  std::size_t maxBytes, std::string* newContent);

// The fallback place's folder (FallbackReportPath's), made and checked on
// the way; empty with *error naming the folder refused and why.
std::string PrepareStateFolder(std::string_view stateHome, std::string* error);

// name in folder dir, and the file name of path, with the system's
// separators.
std::string JoinPath(std::string_view dir, std::string_view name);
std::string_view FileNameOf(std::string_view path);

}  // namespace crashreport::detail

// Rewriting the report file on Windows: the trim to its size limit, the
// removal of what cut-off trims left, and the amend of a saved entry
// (report_file.h). Every rewrite runs under the file's lock and goes
// through a new file that is moved over the old one, so that the file is
// whole at every moment. The lock's file (<path>.lock) stays.
#include "crashreport/report_file.h"
#include "crashreport/system_win_p.h"
#include "report_file_win_p.h"

namespace crashreport {
namespace detail {
namespace {

constexpr int kMoveAttempts = 20;
constexpr DWORD kMoveRetryMs = 10;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The rewrite's new file, made new: nothing already at that name (a link
// planted to redirect the write) is written through. A plain file there is
// the leftover of a process with our id that died while rewriting, and
// goes.
HANDLE CreateTemp(const std::string& temp) {
  const std::wstring name = SystemPath(temp);
  auto create = [&] {
    return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = create();
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) && DeleteFileW(name.c_str()))
    return create();
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Removes the temporary files that trims cut off before their move left
// beside the report file at path (the caller holds the file's lock, under
// which alone a trim runs). Only plain files go; a link stays. The file
// holds every entry such a file holds: a trim only ever starts after the
// report is appended.
void RemoveLeftovers(const std::string& path) {
  const std::string dir = FolderOf(path);
  const std::string name(FileNameOf(path));
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(SystemPath(JoinPath(dir, name + ".tmp.*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string entry = classlib::Narrow(found.cFileName);
    if (IsTempOf(entry, name) &&
        !(found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      DeleteFileW(SystemPath(JoinPath(dir, entry)).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Puts content in place of the locked report file at path, which no
// handle of ours holds open: a new file, flushed, moved over it. The system
// refuses the move while anyone holds the report open: a reader outside
// the lock (HoldsCrashReport) does for a moment, so the move is tried a few
// times. Returns "" or the error; on failure the file is as it was and the
// new one is gone.
std::string Replace(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp." + std::to_string(GetCurrentProcessId());
  HANDLE out = CreateTemp(temp);
  if (out == INVALID_HANDLE_VALUE) return SaveReason(temp, "create");
  bool ok = WriteAt(out, content, 0) && FlushFileBuffers(out);
  DWORD err = GetLastError();
  ok = CloseHandle(out) && ok;
  bool moved = false;
  for (int attempt = 0; ok && !moved && attempt < kMoveAttempts; ++attempt) {
    if (attempt) Sleep(kMoveRetryMs);
    moved = MoveFileExW(SystemPath(temp).c_str(), SystemPath(path).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    err = GetLastError();
  }
  if (ok && !moved) {
    DeleteFileW(SystemPath(temp).c_str());
    SetLastError(err);
    return SaveReason(path, "rename");
  }
  if (!ok) {
    DeleteFileW(SystemPath(temp).c_str());
    SetLastError(err);
    return SaveReason(path, "write");
  }
  return {};
}

}  // namespace

std::string TrimLocked(TLockedReport& report, const std::string& path, std::size_t maxBytes, bool rewrite) {
  RemoveLeftovers(path);
  const long long size = SizeOf(report.File);
  if (size < 0) return SaveReason(path, "read");
  if (!rewrite && static_cast<unsigned long long>(size) <= maxBytes) return {};
  std::string content;
  if (!ReadAll(report.File, content)) return SaveReason(path, "read");
  report.CloseFile();
  return Replace(path, NewestThatFit(ParseReports(content), maxBytes));
}

}  // namespace detail

std::string TrimReportFile(const std::string& path, std::size_t maxBytes) {
  detail::TFailedStep failed;
  detail::TLockedReport report;
  if (!detail::OpenReportFile(path, true, false, kReportLockWaitMs, &report, &failed))
    return detail::OpenFailure(path, failed, kReportLockWaitMs);
  return detail::TrimLocked(report, path, maxBytes, false);
}

std::string AmendReport(const std::string& path, std::string_view report, std::string_view amended,
                        std::size_t maxBytes) {
  detail::TFailedStep failed;
  detail::TLockedReport file;
  if (!detail::OpenReportFile(path, true, false, kReportLockWaitMs, &file, &failed))
    return detail::OpenFailure(path, failed, kReportLockWaitMs);
  std::string content, amendedContent;
  if (!detail::ReadAll(file.File, content)) return detail::SaveReason(path, "read");
  if (!detail::AmendEntries(content, report, amended, maxBytes, &amendedContent))
    return detail::SaveMessage(path, "amend", "the report is no longer in the file");
  file.CloseFile();
  return detail::Replace(path, amendedContent);
}

}  // namespace crashreport

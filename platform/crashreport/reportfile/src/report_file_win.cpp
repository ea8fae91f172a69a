// The report file on Windows: appends under a LockFileEx lock beside the
// program, or in %LOCALAPPDATA%\Quorvik.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "crashreport/report_file.h"
#include "crashreport/system_win_p.h"
#include "report_file_win_p.h"
// After <windows.h>.
#include <shlobj.h>

namespace crashreport {
namespace detail {
namespace {

constexpr DWORD kLockPollMs = 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED At(unsigned long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Opens the file at name itself, a plain file on disk; INVALID_HANDLE_VALUE
// with *failed (and the last error) set otherwise.
HANDLE OpenPlainFile(const wchar_t* name, DWORD access, DWORD disposition, TFailedStep* failed) {
  HANDLE file = CreateFileW(name, access, kShareAll, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  TFailedStep step = TFailedStep::Open;
  DWORD err = GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE) {
  } else if (!GetFileInformationByHandle(file, &info)) {
    err = GetLastError();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    step = TFailedStep::Link, err = ERROR_CANT_ACCESS_FILE;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file) != FILE_TYPE_DISK) {
    step = TFailedStep::NotFile, err = ERROR_CANT_ACCESS_FILE;
  } else {
    return file;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  *failed = step;
  SetLastError(err);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

std::string SaveReason(std::string_view path, std::string_view what) {
  return SaveMessage(path, what, SystemMessage(GetLastError()));
}

void TLockedReport::CloseFile() {
  if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
  File = INVALID_HANDLE_VALUE;
}

void TLockedReport::Close() {
  CloseFile();
  if (Lock != INVALID_HANDLE_VALUE) CloseHandle(Lock);  // the lock goes with its handle
  Lock = INVALID_HANDLE_VALUE;
}

bool OpenReportFile(const std::string& path, bool exclusive, bool create, int lockWaitMs,
                    TLockedReport* report, TFailedStep* failed) {
  return OpenReportFile(SystemPath(path).c_str(), SystemPath(path + ".lock").c_str(), exclusive, create,
                        lockWaitMs, report, failed);
}

bool OpenReportFile(const wchar_t* name, const wchar_t* lockName, bool exclusive, bool create, int lockWaitMs,
                    TLockedReport* report, TFailedStep* failed) {
  const DWORD access = GENERIC_READ | (exclusive ? GENERIC_WRITE : 0);
  if (!create) {
    // Not made for a reader: neither the report nor the lock's file.
    HANDLE file = OpenPlainFile(name, GENERIC_READ, OPEN_EXISTING, failed);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
  }
  report->Lock = OpenPlainFile(lockName, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, failed);
  if (report->Lock == INVALID_HANDLE_VALUE) return false;
  // Tried without blocking and again after short sleeps: a process that
  // holds the lock and hangs must not hang the crash path too.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(lockWaitMs, 0));
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  for (;;) {
    OVERLAPPED at = At(0);
    if (LockFileEx(report->Lock, flags, 0, 1, 0, &at)) break;
    const DWORD err = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (err != ERROR_LOCK_VIOLATION || now >= deadline) {
      report->Close();
      *failed = TFailedStep::Lock;
      SetLastError(err);
      return false;
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kLockPollMs)));
  }
  report->File = OpenPlainFile(name, access, create ? OPEN_ALWAYS : OPEN_EXISTING, failed);
  if (report->File != INVALID_HANDLE_VALUE) return true;
  const DWORD err = GetLastError();
  report->Close();
  SetLastError(err);
  return false;
}

std::string OpenFailure(std::string_view path, TFailedStep failed, int lockWaitMs) {
  switch (failed) {
    case TFailedStep::Link:
      return SaveMessage(path, "open", "it is a link, which is not followed");
    case TFailedStep::NotFile:
      return SaveMessage(path, "open", "it is not a regular file");
    case TFailedStep::Lock:
      if (GetLastError() == ERROR_LOCK_VIOLATION)
        return SaveMessage(
            path, "lock",
            "the file is locked by another process (waited " + std::to_string(lockWaitMs) + " ms)");
      return SaveReason(path, "lock");
    case TFailedStep::Open:
      break;
  }
  return SaveReason(path, "open");
}

bool ReadAll(HANDLE file, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    OVERLAPPED at = At(out.size());
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    if (n == 0) return true;
    out.append(buffer, n);
  }
}

bool WriteAt(HANDLE file, std::string_view data, unsigned long long offset) {
  while (!data.empty()) {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(file, data.data(), chunk, &n, &at) || n == 0) return false;
    data.remove_prefix(n);
    offset += n;
  }
  return true;
}

long long SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

bool EndsCleanly(HANDLE file) {
  const long long size = SizeOf(file);
  if (size == 0) return true;
  char tail[kReportEndMarker.size()];
  OVERLAPPED at = At(static_cast<unsigned long long>(size) - sizeof tail);
  DWORD n = 0;
  return size >= static_cast<long long>(sizeof tail) && ReadFile(file, tail, sizeof tail, &n, &at) &&
         n == sizeof tail && std::string_view(tail, sizeof tail) == kReportEndMarker;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + std::string(name);
}

std::string_view FileNameOf(std::string_view path) { return path.substr(path.find_last_of("\\/") + 1); }

namespace {

bool IsFullPath(std::string_view path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         path.starts_with("\\\\");
}

// The base of the fallback place: stateHome when given, else LOCALAPPDATA
// when it is a full path, else the system's local application data folder;
// empty when there is none.
std::string StateBase(std::string_view stateHome) {
  if (!stateHome.empty()) return std::string(stateHome);
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && IsFullPath(classlib::Narrow(local)))
    return classlib::Narrow(local);
  wchar_t* known = nullptr;
  std::string base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
    base = classlib::Narrow(known);
  CoTaskMemFree(known);
  return IsFullPath(base) ? base : std::string();
}

}  // namespace

// A folder that takes new files: one made and gone again proves it (the
// folder's attributes say nothing of its permissions).
bool IsWritableDir(const std::string& dir) {
  const DWORD attributes = GetFileAttributesW(SystemPath(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const std::string probe = JoinPath(dir, ".writable." + std::to_string(GetCurrentProcessId()));
  HANDLE file =
      CreateFileW(SystemPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The base and each folder up to it are made where missing; the Quorvik
// folder must be a real folder, not a link that sends the reports
// elsewhere.
std::string PrepareStateFolder(std::string_view stateHome, std::string* error) {
  const std::string base = StateBase(stateHome);
  if (base.empty()) {
    *error =
        "cannot save the bug report to the local application data folder: no base folder: LOCALAPPDATA is "
        "not a full path, and the system gives no local application data folder";
    return {};
  }
  const std::string folder = JoinPath(base, "Quorvik");
  if (!MakeFolders(folder)) {
    *error = SaveReason(folder, "create folder");
    return {};
  }
  const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = SaveReason(folder, "open folder");
    return {};
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *error = SaveMessage(folder, "unsafe folder", "it is a link");
    return {};
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = SaveMessage(folder, "open folder", "it is not a folder");
    return {};
  }
  return folder;
}

}  // namespace detail

using namespace detail;

int OpenReportForAppend(const char* path, int lockWaitMs) {
  TFailedStep failed;
  TLockedReport report;
  if (!OpenReportFile(path, true, true, lockWaitMs, &report, &failed)) {
    const DWORD err = GetLastError();
    errno = failed == TFailedStep::Link                                  ? ELOOP
            : failed == TFailedStep::NotFile                             ? ENXIO
            : err == ERROR_LOCK_VIOLATION                                ? EWOULDBLOCK
            : err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT
            : err == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                         : EIO;
    return -1;
  }
  // The C runtime's descriptor owns the report's handle now; the lock's
  // handle stays open, and the lock held, until the process ends.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(report.File), _O_APPEND | _O_BINARY);
  if (fd < 0) return -1;
  report.File = INVALID_HANDLE_VALUE;
  report.Lock = INVALID_HANDLE_VALUE;
  return fd;
}

TPreparedReportFile PrepareReportFile(const std::string& path) {
  if (path.empty()) return {};
  return {path, SystemPath(path), SystemPath(path + ".lock")};
}

bool AppendPrepared(const TPreparedReportFile& file, const char* data, std::size_t size, int lockWaitMs) {
  if (file.Path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  TFailedStep failed;
  TLockedReport report;
  if (!OpenReportFile(file.SystemName.c_str(), file.SystemLockName.c_str(), true, true, lockWaitMs, &report,
                      &failed))
    return false;
  LARGE_INTEGER end{};
  bool whole = SetFilePointerEx(report.File, end, nullptr, FILE_END);
  while (whole && size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    whole = WriteFile(report.File, data, chunk, &written, nullptr) && written > 0;
    data += written;
    size -= written;
  }
  whole = FlushFileBuffers(report.File) && whole;
  const DWORD reason = GetLastError();
  report.Close();
  SetLastError(reason);
  return whole;
}

std::string FallbackReportPath(std::string_view fileName, std::string_view stateHome) {
  const std::string base = StateBase(stateHome);
  return base.empty() ? std::string() : JoinPath(JoinPath(base, "Quorvik"), fileName);
}

std::vector<std::string> ReadReports(const std::string& path) {
  TFailedStep failed;
  TLockedReport report;
  if (!OpenReportFile(path, false, false, kReportLockWaitMs, &report, &failed)) return {};
  std::string content;
  return ReadAll(report.File, content) ? ParseReports(content) : std::vector<std::string>{};
}

TSaveResult AppendReport(const std::string& path, std::string_view report, std::size_t maxBytes, TTrim trim) {
  TSaveResult result;
  result.Path = path;
  std::string entry = FrameReport(EntryText(report, maxBytes));

  TFailedStep failed;
  TLockedReport file;
  if (!OpenReportFile(path, true, true, kReportLockWaitMs, &file, &failed)) {
    result.Error = OpenFailure(path, failed, kReportLockWaitMs);
    return result;
  }
  // The report first, in one write at the end, flushed: whatever happens
  // after (a trim of a large file cut off), it is in the file. Behind a
  // damaged tail it is still found: a begin marker counts wherever it
  // starts.
  const bool damaged = !EndsCleanly(file.File);
  const long long size = SizeOf(file.File);
  if (size < 0 || !WriteAt(file.File, entry, static_cast<unsigned long long>(size)) ||
      !FlushFileBuffers(file.File)) {
    result.Error = SaveReason(path, "write");
    // Leave no half entry behind when the disk filled up.
    LARGE_INTEGER end{};
    end.QuadPart = std::max(size, 0ll);
    if (SetFilePointerEx(file.File, end, nullptr, FILE_BEGIN)) SetEndOfFile(file.File);
    return result;
  }
  result.Ok = true;
  if (trim == TTrim::Now) result.TrimError = TrimLocked(file, path, maxBytes, damaged);
  return result;
}

}  // namespace crashreport

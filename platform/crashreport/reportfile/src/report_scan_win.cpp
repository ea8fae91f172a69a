// Whether a crash's report landed in the report file (report_file.h), for
// the crashed process, whose helper did not say: reading only what was
// added since the crash. The reading on Windows; the scan is
// report_scan.cpp's.
#include "crashreport/report_file.h"
#include "crashreport/system_win_p.h"
#include "report_scan_p.h"

namespace crashreport {
namespace {

long long ReadAt(void* context, char* buffer, std::size_t size, unsigned long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(static_cast<HANDLE>(context), buffer, static_cast<DWORD>(size), &n, &at))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return n;
}

// The file at path itself (not through a link), open for reading, with
// its volume, number and size; INVALID_HANDLE_VALUE when it is no plain
// file.
HANDLE OpenPlain(const wchar_t* name, TReportFileMark* mark) {
  if (!*name) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (file != INVALID_HANDLE_VALUE &&
      (!GetFileInformationByHandle(file, &info) ||
       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) return file;
  mark->Exists = true;
  mark->Device = info.dwVolumeSerialNumber;
  mark->Inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  mark->Size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return file;
}

}  // namespace

TReportFileMark MarkReportFile(const char* path) { return MarkReportFile(PrepareReportFile(path)); }

bool HoldsCrashReport(const char* path, const char* crashId, const TReportFileMark& since) {
  return HoldsCrashReport(PrepareReportFile(path), crashId, since);
}

TReportFileMark MarkReportFile(const TPreparedReportFile& prepared) {
  TReportFileMark mark;
  HANDLE file = OpenPlain(prepared.SystemName.c_str(), &mark);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return mark;
}

bool HoldsCrashReport(const TPreparedReportFile& prepared, const char* crashId,
                      const TReportFileMark& since) {
  TReportFileMark now;
  HANDLE file = OpenPlain(prepared.SystemName.c_str(), &now);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Appends since the mark lie past its size; a file replaced since (a trim
  // by another process) holds the newest entries at its end.
  const bool same =
      since.Exists && since.Device == now.Device && since.Inode == now.Inode && since.Size <= now.Size;
  const unsigned long long from =
      same ? since.Size : (now.Size > kCrashScanBytes ? now.Size - kCrashScanBytes : 0);
  const bool whole = detail::ScanForCrashReport(ReadAt, file, from, crashId);
  CloseHandle(file);
  return whole;
}

}  // namespace crashreport

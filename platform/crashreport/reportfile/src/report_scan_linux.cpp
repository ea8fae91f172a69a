// Whether a crash's report landed in the report file (report_file.h), for
// the crashed process, whose helper did not say: async-signal-safe, and
// reading only what was added since the crash. The reading; the scan is
// report_scan.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crashreport/report_file.h"
#include "report_scan_p.h"

namespace crashreport {
namespace {

long long ReadAt(void* context, char* buffer, std::size_t size, unsigned long long offset) {
  return ::pread(*static_cast<int*>(context), buffer, size, static_cast<off_t>(offset));
}

}  // namespace

TReportFileMark MarkReportFile(const char* path) {
  TReportFileMark mark;
  struct stat st {};
  if (!*path || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return mark;
  mark.Exists = true;
  mark.Device = st.st_dev;
  mark.Inode = st.st_ino;
  mark.Size = static_cast<unsigned long long>(st.st_size);
  return mark;
}

bool HoldsCrashReport(const char* path, const char* crashId, const TReportFileMark& since) {
  if (!*path) return false;
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Appends since the mark lie past its size; a file replaced since (a trim
  // by another process) holds the newest entries at its end.
  auto size = static_cast<unsigned long long>(st.st_size);
  bool same = since.Exists && since.Device == st.st_dev && since.Inode == st.st_ino && since.Size <= size;
  unsigned long long from = same ? since.Size : (size > kCrashScanBytes ? size - kCrashScanBytes : 0);
  bool whole = detail::ScanForCrashReport(ReadAt, &fd, from, crashId);
  ::close(fd);
  return whole;
}

TReportFileMark MarkReportFile(const TPreparedReportFile& file) { return MarkReportFile(file.Path.c_str()); }

bool HoldsCrashReport(const TPreparedReportFile& file, const char* crashId, const TReportFileMark& since) {
  return HoldsCrashReport(file.Path.c_str(), crashId, since);
}

}  // namespace crashreport

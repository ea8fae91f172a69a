// Holds the lock every writer of a report file takes (report_file.h): the
// file's flock on Linux, its lock file's LockFileEx on Windows. In the
// calling process, through a handle of its own, which the writers' own
// handles wait for as for another process's.
#pragma once

#include <string>

#ifdef _WIN32
#include "classlib/windows.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

class THeldReportLock {
 public:
  explicit THeldReportLock(const std::string& reportPath) {
#ifdef _WIN32
    FLock =
        CreateFileW(classlib::Wide(reportPath + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
    OVERLAPPED at{};
    FHeld = FLock != INVALID_HANDLE_VALUE && LockFileEx(FLock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
#else
    FFd = ::open(reportPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    FHeld = FFd >= 0 && ::flock(FFd, LOCK_EX) == 0;
#endif
  }
  ~THeldReportLock() {
#ifdef _WIN32
    if (FLock != INVALID_HANDLE_VALUE) CloseHandle(FLock);
#else
    if (FFd >= 0) ::close(FFd);
#endif
  }
  THeldReportLock(const THeldReportLock&) = delete;
  THeldReportLock& operator=(const THeldReportLock&) = delete;
  bool Held() const { return FHeld; }

 private:
  bool FHeld = false;
#ifdef _WIN32
  HANDLE FLock = INVALID_HANDLE_VALUE;
#else
  int FFd = -1;
#endif
};

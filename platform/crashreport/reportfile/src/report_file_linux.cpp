#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crashreport/fd_io_p.h"
#include "crashreport/report_file.h"
#include "report_file_linux_p.h"

namespace crashreport {
namespace detail {

std::string SaveReason(std::string_view path, std::string_view what) {
  return SaveMessage(path, what, std::strerror(errno));
}

namespace {

// How often a wait for the lock tries again.
constexpr long kLockPollMs = 10;

// Milliseconds on the monotonic clock (clock_gettime is async-signal-safe).
long long NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// The file is never reached through a symbolic link at its name, and a FIFO
// or device there is refused before anything reads or writes it
// (O_NONBLOCK: opening one must not wait for a peer); so is a file of
// another user's, which a shared folder could hold to catch our reports.
// The lock is tried without blocking and again after short sleeps: a
// process that holds it and hangs must not hang the crash path too. A
// writer that rewrites the file renames a new one over it while holding the
// lock, so after the lock the file must still be the one at path, else it
// is opened again. Async-signal-safe: only calls listed in man 7
// signal-safety, and flock.
int OpenReportFile(const char* path, int flags, int lockOp, int lockWaitMs, TFailedStep* failed) {
  const long long deadline = NowMs() + std::max(lockWaitMs, 0);
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      int err = errno;
      struct stat link {};
      *failed = err == ELOOP && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) ? TFailedStep::Refused
                                                                                   : TFailedStep::Open;
      errno = err;
      return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
      int err = errno;
      ::close(fd);
      *failed = TFailedStep::Open;
      errno = err;
      return -1;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
      ::close(fd);
      *failed = TFailedStep::Refused;
      errno = S_ISREG(opened.st_mode) ? EPERM : ENXIO;
      return -1;
    }
    // Only a FIFO or device would heed O_NONBLOCK; it goes anyway, so that no
    // read or write on the fd depends on that.
    int fileFlags = ::fcntl(fd, F_GETFL);
    if (fileFlags >= 0) ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    while (::flock(fd, lockOp | LOCK_NB) != 0) {
      int err = errno;
      long long left = deadline - NowMs();
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK || left <= 0) {
        ::close(fd);
        *failed = TFailedStep::Lock;
        errno = err;
        return -1;
      }
      timespec pause{0, std::min<long>(static_cast<long>(left), kLockPollMs) * 1000000};
      ::nanosleep(&pause, nullptr);
    }
    struct stat named {};
    if (::lstat(path, &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
      return fd;
    ::close(fd);
    if (attempt == 100) {
      *failed = TFailedStep::Lock;
      errno = EBUSY;
      return -1;
    }
  }
}

std::string OpenFailure(std::string_view path, TFailedStep failed, int lockWaitMs) {
  if (failed == TFailedStep::Lock && errno == EWOULDBLOCK)
    return SaveMessage(
        path, "lock", "the file is locked by another process (waited " + std::to_string(lockWaitMs) + " ms)");
  if (failed == TFailedStep::Lock) return SaveReason(path, "lock");
  if (failed == TFailedStep::Open) return SaveReason(path, "open");
  return SaveMessage(path, "open",
                     errno == ELOOP   ? "it is a symbolic link, which is not followed"
                     : errno == ENXIO ? "it is not a regular file"
                                      : "it is owned by another user");
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool EndsCleanly(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size == 0) return true;
  char tail[kReportEndMarker.size()];
  return st.st_size >= static_cast<off_t>(sizeof tail) &&
         ::pread(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) ==
             static_cast<ssize_t>(sizeof tail) &&
         std::string_view(tail, sizeof tail) == kReportEndMarker;
}

}  // namespace detail

namespace {

using namespace detail;

// AppendReport reads the file back when it trims it.
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_CREAT;

void MakeDirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0700);
}

// The home folder of the effective user in the password database, or empty.
std::string PasswordHome() {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found && found->pw_dir ? found->pw_dir : "";
  }
}

// The state folder: a base, the user's own setting and trusted, and the
// folders below it that we make or go through, each checked. Below is empty
// when there is no base. Never a shared folder such as /tmp: another user
// could plant a link there to take or redirect the reports.
struct TStateFolder {
  std::string Base;
  std::vector<const char*> Below;
};

TStateFolder StateFolder(std::string_view stateHome) {
  TStateFolder folder;
  // Where the user keeps programs' state (the XDG base directory rules):
  // the user's own choice of folder for reports that cannot lie beside the
  // program, read as the rest of the desktop reads it.
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Relative settings are ignored, as the XDG base directory rules say.
  if (!stateHome.empty()) {
    folder = {std::string(stateHome), {"Quorvik"}};
  } else if (xdg && *xdg == '/') {
    folder = {xdg, {"Quorvik"}};
  } else {
    std::string base = home && *home == '/' ? home : PasswordHome();
    if (base.empty() || base[0] != '/') return {};
    folder = {base, {".local", "state", "Quorvik"}};
  }
  while (folder.Base.size() > 1 && folder.Base.back() == '/') folder.Base.pop_back();
  return folder;
}

// Opens the folder name in dir (path names it in messages), making it with
// mode 0700 when absent. Refuses a symbolic link, a folder of another user's
// and, when private, one that group or others may write to. Returns its fd,
// or -1 with *error naming the folder and why.
int OpenStateSubfolder(int dir, const char* name, bool isPrivate, const std::string& path,
                       std::string* error) {
  if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) {
    *error = SaveReason(path, "create folder");
    return -1;
  }
  struct stat st {};
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    bool isLink = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = err;
    *error = isLink ? SaveMessage(path, "unsafe folder", "it is a symbolic link")
                    : SaveReason(path, "open folder");
    return -1;
  }
  if (::fstat(fd, &st) != 0)
    *error = SaveReason(path, "open folder");
  else if (st.st_uid != ::geteuid())
    *error = SaveMessage(path, "unsafe folder", "it is owned by another user");
  else if (isPrivate && (st.st_mode & (S_IWGRP | S_IWOTH)))
    *error = SaveMessage(path, "unsafe folder", "it is writable by group or others");
  else
    return fd;
  ::close(fd);
  return -1;
}

}  // namespace

namespace detail {

// access() alone is not enough: root passes it everywhere, even in /proc.
// An unnamed temporary file proves that the folder takes new files without
// leaving anything behind; a file system without O_TMPFILE gets the benefit
// of the doubt.
bool IsWritableDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK) != 0) return false;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EOPNOTSUPP || errno == EISDIR;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

// Makes the state folder and checks each folder below the base on the way
// (OpenStateSubfolder; the last one must be private). The walk goes from fd
// to fd, so a folder swapped for a link after its check is not followed.
// Returns the folder, or empty with *error naming the folder refused and
// why.
std::string PrepareStateFolder(std::string_view stateHome, std::string* error) {
  TStateFolder state = StateFolder(stateHome);
  if (state.Below.empty()) {
    *error =
        "cannot save the bug report to a state folder: no base folder: XDG_STATE_HOME and HOME are not "
        "absolute paths, and the password database gives no home folder";
    return {};
  }
  MakeDirs(state.Base);
  std::string folder = state.Base;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = SaveReason(folder, "open folder");
    return {};
  }
  for (std::size_t i = 0; i < state.Below.size(); ++i) {
    folder = JoinPath(folder, state.Below[i]);
    int next = OpenStateSubfolder(dir, state.Below[i], i + 1 == state.Below.size(), folder, error);
    ::close(dir);
    if (next < 0) return {};
    dir = next;
  }
  ::close(dir);
  return folder;
}

std::string_view FileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace detail

int OpenReportForAppend(const char* path, int lockWaitMs) {
  TFailedStep failed;
  return OpenReportFile(path, kAppendFlags, LOCK_EX, lockWaitMs, &failed);
}

TPreparedReportFile PrepareReportFile(const std::string& path) { return {path, {}, {}}; }

bool AppendPrepared(const TPreparedReportFile& file, const char* data, std::size_t size, int lockWaitMs) {
  if (file.Path.empty()) {
    errno = ENOENT;
    return false;
  }
  int fd = OpenReportForAppend(file.Path.c_str(), lockWaitMs);
  if (fd < 0) return false;
  bool whole = true;
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      whole = false;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  whole = ::fsync(fd) == 0 && whole;
  int reason = errno;
  ::close(fd);
  errno = reason;
  return whole;
}

std::string FallbackReportPath(std::string_view fileName, std::string_view stateHome) {
  TStateFolder state = StateFolder(stateHome);
  if (state.Below.empty()) return {};
  std::string path = state.Base;
  for (const char* name : state.Below) path = JoinPath(path, name);
  return JoinPath(path, fileName);
}

std::vector<std::string> ReadReports(const std::string& path) {
  TFailedStep failed;
  int fd = OpenReportFile(path.c_str(), O_RDONLY, LOCK_SH, kReportLockWaitMs, &failed);
  if (fd < 0) return {};
  std::string content;
  bool ok = ReadAll(fd, content);
  ::close(fd);
  return ok ? ParseReports(content) : std::vector<std::string>{};
}

TSaveResult AppendReport(const std::string& path, std::string_view report, std::size_t maxBytes, TTrim trim) {
  TSaveResult result;
  result.Path = path;
  std::string entry = FrameReport(EntryText(report, maxBytes));

  TFailedStep failed;
  int fd = OpenReportFile(path.c_str(), kAppendFlags, LOCK_EX, kReportLockWaitMs, &failed);
  if (fd < 0) {
    result.Error = OpenFailure(path, failed, kReportLockWaitMs);
    return result;
  }
  // The report first, in one write: whatever happens after (a trim of a
  // large file on a slow machine, cut off by a watchdog), it is in the
  // file. Behind a damaged tail (a half entry of a process that died while
  // writing) it is still found: a begin marker counts wherever it starts.
  bool damaged = !EndsCleanly(fd);
  struct stat st {};
  ::fstat(fd, &st);
  if (!WriteAll(fd, entry) || ::fsync(fd) != 0) {
    result.Error = SaveReason(path, "write");
    // Leave no half entry behind when the disk filled up.
    [[maybe_unused]] int ignored = ::ftruncate(fd, st.st_size);
    ::close(fd);
    return result;
  }
  result.Ok = true;
  if (trim == TTrim::Now) result.TrimError = TrimLocked(fd, path, maxBytes, damaged);
  ::close(fd);  // releases the lock; waiters re-check the inode after a rewrite
  return result;
}

}  // namespace crashreport

// Rewriting the report file: the trim to its size limit, the removal of
// what cut-off trims left, and the amend of a saved entry (report_file.h).
// Every rewrite runs under the file's exclusive lock and goes through a new
// file that is renamed over the old one, so that the file is whole at every
// moment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crashreport/fd_io_p.h"
#include "crashreport/report_file.h"
#include "report_file_linux_p.h"

namespace crashreport {
namespace detail {
namespace {

// The rewrite's new file. O_EXCL|O_NOFOLLOW: nothing already at that name
// (a symbolic link planted to redirect the write, say) is written through. A
// regular file of our own there is the leftover of a process with our pid
// that died while rewriting, and goes.
int CreateTemp(const std::string& temp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int out = ::open(temp.c_str(), kFlags, 0600);
  if (out >= 0 || errno != EEXIST) return out;
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      ::unlink(temp.c_str()) == 0)
    return ::open(temp.c_str(), kFlags, 0600);
  errno = EEXIST;
  return -1;
}

// Removes the temporary files that trims cut off before their rename left
// beside the report file at path. A trim runs only under the file's lock,
// which the caller holds now, so none of them is being written. (Whether
// the process in the name still runs says nothing: a killed one stays a
// zombie until it is reaped, and pids come back.) Only our own regular files
// go; a symbolic link is not followed and stays. The file holds every entry
// such a temporary file holds: a trim only ever starts after the report is
// appended.
void RemoveLeftovers(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* entries = ::fdopendir(dirFd);
  if (!entries) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> leftovers;
  while (dirent* e = ::readdir(entries)) {
    if (IsTempOf(e->d_name, name)) leftovers.emplace_back(e->d_name);
  }
  for (const std::string& leftover : leftovers) {
    struct stat st {};
    if (::fstatat(dirFd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      ::unlinkat(dirFd, leftover.c_str(), 0);
  }
  ::closedir(entries);
}

// Puts content in place of the locked report file at path: a new file,
// fsync'ed, renamed over it, the rename made durable. Returns "" or the
// error; on failure the file is as it was and the new one is gone.
std::string Replace(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  int out = CreateTemp(temp);
  if (out < 0) return SaveReason(temp, "create");
  bool ok = WriteAll(out, content) && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string error = SaveReason(path, ok ? "rename" : "write");
    ::unlink(temp.c_str());
    return error;
  }
  std::size_t slash = path.rfind('/');
  int dir =
      ::open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string TrimLocked(int fd, const std::string& path, std::size_t maxBytes, bool rewrite) {
  RemoveLeftovers(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SaveReason(path, "read");
  if (!rewrite && static_cast<std::size_t>(st.st_size) <= maxBytes) return {};
  std::string content;
  if (!ReadAll(fd, content)) return SaveReason(path, "read");
  return Replace(path, NewestThatFit(ParseReports(content), maxBytes));
}

}  // namespace detail

std::string TrimReportFile(const std::string& path, std::size_t maxBytes) {
  detail::TFailedStep failed;
  int fd = detail::OpenReportFile(path.c_str(), O_RDONLY, LOCK_EX, kReportLockWaitMs, &failed);
  if (fd < 0) return detail::OpenFailure(path, failed, kReportLockWaitMs);
  std::string error = detail::TrimLocked(fd, path, maxBytes, false);
  ::close(fd);
  return error;
}

std::string AmendReport(const std::string& path, std::string_view report, std::string_view amended,
                        std::size_t maxBytes) {
  detail::TFailedStep failed;
  int fd = detail::OpenReportFile(path.c_str(), O_RDONLY, LOCK_EX, kReportLockWaitMs, &failed);
  if (fd < 0) return detail::OpenFailure(path, failed, kReportLockWaitMs);
  std::string content, amendedContent, error;
  if (!detail::ReadAll(fd, content))
    error = detail::SaveReason(path, "read");
  else if (!detail::AmendEntries(content, report, amended, maxBytes, &amendedContent))
    error = detail::SaveMessage(path, "amend", "the report is no longer in the file");
  else
    error = detail::Replace(path, amendedContent);
  ::close(fd);
  return error;
}

}  // namespace crashreport

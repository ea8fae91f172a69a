/*
 * Reads a whole file into a string for the crash report, up to a size cap, and reports failure
 * through the return value with errno kept.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "system_info_p.h"

namespace crashreport::detail {

bool ReadSmallFile(const std::string& path, std::string& out) {
  constexpr std::size_t kCap = 64 << 20;
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Interrupted reads are retried; errno is saved across close so the caller still sees the
    // read's error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    // Reading stops at end of file or once out holds 64 MiB, so out stays below the cap plus one
    // 16 KiB buffer.
    if (n == 0 || out.size() >= kCap) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace crashreport::detail

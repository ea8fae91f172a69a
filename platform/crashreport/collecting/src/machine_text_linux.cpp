// The machine sections' platform part on Linux: the process's memory through
// /proc/<pid>/mem, Capstone loaded when first needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crashreport/lazy_library_p.h"
#include "machine_text_p.h"

namespace crashreport::detail {
namespace {

// pread's offset is a signed off_t: addresses from 2^63 on cannot be asked
// for (and no x86-64 process has memory there).
constexpr std::uint64_t kFirstUnreadable = std::uint64_t{1} << 63;

// Capstone, loaded when the first disassembly is made rather than with the
// program: its tables take 77,000 relocations, which every process linking
// it would pay at start (the program, the crash box) for a library that only
// a report uses.
TCapstone Load() {
  TCapstone c;
  TLazyLibrary library(CAPSTONE_SONAME);
  if (!library.Ok()) {
    c.Error = library.Error();
    return c;
  }
  bool all = library.Find("cs_open", c.Open) && library.Find("cs_close", c.Close) &&
             library.Find("cs_malloc", c.Malloc) && library.Find("cs_free", c.Free) &&
             library.Find("cs_errno", c.Errno) && library.Find("cs_strerror", c.StrError) &&
             library.Find("cs_disasm_iter", c.DisasmIter);
  if (!all) {
    c = TCapstone{};
    c.Error = CAPSTONE_SONAME " lacks a function the disassembly needs";
  }
  return c;
}

}  // namespace

// /proc/<pid>/mem reads page by page and returns what it got before a page
// that fails.
std::size_t ReadProcessBytes(TProcessMemory fd, std::uint64_t address, void* buffer, std::size_t size,
                             int* error) {
  if (address >= kFirstUnreadable) {
    *error = EFAULT;
    return 0;
  }
  for (;;) {
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(address));
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    *error = n == 0 ? ESRCH : errno;  // 0: the process's memory is gone (it has ended)
    return 0;
  }
}

std::string MemoryErrorText(int error) {
  char buffer[128];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU strerror_r, which returns the text
}

std::string ReadSourceFile(const std::string& path) {
  std::string text;
  if (path.empty() || path[0] != '/') return text;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (16 << 20)) {
    char buffer[65536];
    for (ssize_t n; text.size() <= (16u << 20) && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

const TCapstone& Capstone() {
  static const TCapstone library = Load();
  return library;
}

}  // namespace crashreport::detail

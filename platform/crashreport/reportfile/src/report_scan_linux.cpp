// Whether a crash's report landed in the report file (report_file.h), for
// the crashed process, whose helper did not say: async-signal-safe, and
// reading only what was added since the crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "crashreport/report.h"
#include "crashreport/report_file.h"

namespace crashreport {
namespace {

// Finds a text in a stream of bytes, one byte at a time (Knuth-Morris-Pratt:
// a report file may hold runs of '=' like those the markers begin with).
// No allocation.
struct TMatcher {
  static constexpr int kMax = 128;
  const char* Needle = "";
  int Length = 0, Matched = 0;
  int Fail[kMax] = {};
  void Init(const char* needle) {
    Needle = needle;
    Length = static_cast<int>(std::strlen(needle));
    if (Length > kMax) Length = kMax;
    Matched = 0;
    for (int i = 1, k = 0; i < Length; ++i) {
      while (k > 0 && Needle[i] != Needle[k]) k = Fail[k - 1];
      if (Needle[i] == Needle[k]) ++k;
      Fail[i] = k;
    }
  }
  // True when c completes the text.
  bool Feed(char c) {
    while (Matched > 0 && c != Needle[Matched]) Matched = Fail[Matched - 1];
    if (c == Needle[Matched]) ++Matched;
    if (Matched < Length) return false;
    Matched = Fail[Length - 1];
    return true;
  }
};

// Appends text to the NUL-terminated to of size bytes, cutting it to fit.
void Append(char* to, std::size_t size, const char* text) {
  std::size_t at = std::strlen(to);
  while (*text && at + 1 < size) to[at++] = *text++;
  to[at] = '\0';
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
  static char idLine[96];
  idLine[0] = '\0';
  Append(idLine, sizeof idLine, kCrashIdLabel.data());
  Append(idLine, sizeof idLine, crashId);
  Append(idLine, sizeof idLine, "\n");
  static TMatcher id, end, begin;
  id.Init(idLine);
  end.Init(kReportEndMarker.data());
  begin.Init(kReportBeginMarker.data());
  bool found = false, whole = false, decided = false;
  static char buffer[4096];
  auto at = static_cast<off_t>(from);
  for (ssize_t n; !decided && (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
    for (ssize_t i = 0; i < n && !decided; ++i) {
      if (!found) {
        found = id.Feed(buffer[i]);
      } else if (end.Feed(buffer[i])) {
        whole = decided = true;
      } else if (begin.Feed(buffer[i])) {
        decided = true;  // cut: the next entry begins before this one ended
      }
    }
  }
  ::close(fd);
  return whole;
}

}  // namespace crashreport

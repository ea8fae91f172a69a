// Whether a crash's report landed in the report file (report_file.h): the
// platform-free half of HoldsCrashReport, which reads what it is given
// byte by byte. Async-signal-safe.
#include <cstring>

#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "report_scan_p.h"

namespace crashreport::detail {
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

bool ScanForCrashReport(TReadAt read, void* context, unsigned long long from, const char* crashId) {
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
  unsigned long long at = from;
  for (long long n; !decided && (n = read(context, buffer, sizeof buffer, at)) > 0;
       at += static_cast<unsigned long long>(n)) {
    for (long long i = 0; i < n && !decided; ++i) {
      if (!found) {
        found = id.Feed(buffer[i]);
      } else if (end.Feed(buffer[i])) {
        whole = decided = true;
      } else if (begin.Feed(buffer[i])) {
        decided = true;  // cut: the next entry begins before this one ended
      }
    }
  }
  return whole;
}

}  // namespace crashreport::detail

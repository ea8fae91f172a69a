// The short report's Linux half (short_report_p.h).
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "crashreport/fixed_text_p.h"
#include "short_report_p.h"

namespace crashreport::detail {

void AppendErrorKindLines(char* text, std::size_t size, const TCrashInfo& info) {
  Append(text, size, "\nsignal             : ");
  const char* name = sigabbrev_np(info.Signal);
  Append(text, size, name ? name : "?");
}

void AppendProcessLines(char*, std::size_t, const TCrashInfo&, const void*) {}

// Every folder made gets mode 0700; the last must be a folder, not a
// symbolic link, owned by the effective user, writable by nobody else.
bool MakeFallbackFolder(const TPreparedReportFile& fallback) {
  static char folder[PATH_MAX];
  const std::string& path = fallback.Path;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash >= sizeof folder) return false;
  std::memcpy(folder, path.data(), slash);
  folder[slash] = '\0';
  for (std::size_t i = 1; i < slash; ++i) {
    if (folder[i] != '/') continue;
    folder[i] = '\0';
    ::mkdir(folder, 0700);
    folder[i] = '/';
  }
  ::mkdir(folder, 0700);
  struct stat st {};
  return ::lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace crashreport::detail

#include <unistd.h>

#include <cerrno>
#include <string>

#include "classlib/clipbrd.h"
#include "crashreport/clipboard_keeper.h"
#include "crashreport/launch_p.h"

namespace crashreport {
namespace {

// The most text a keeper takes; a report is far smaller.
constexpr std::size_t kMaxKeptBytes = 64u << 20;

}  // namespace

bool HandOnClipboard(const std::string& boxPath, const std::string& argv0) {
  if (!classlib::ClipboardGoesWithProgram() || !classlib::ClipboardOwned()) return false;
  const std::string text = classlib::ClipboardText();
  if (text.empty()) return false;
  return detail::StartClipboardKeeper(boxPath, argv0, text);
}

int KeepClipboard(int fd) {
  // A process of its own: not ended with the program's session or group,
  // holding nothing of the program's.
  ::setsid();
  [[maybe_unused]] int ignored = ::chdir("/");
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0 && text.size() + static_cast<std::size_t>(n) <= kMaxKeptBytes)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      break;
    else if (n > 0 || errno != EINTR)
      return 1;
  }
  ::close(fd);
  if (text.empty() || !classlib::ClipboardGoesWithProgram()) return 0;
  return classlib::KeepClipboardText(text, kKeepClipboardMs) ? 0 : 1;
}

}  // namespace crashreport

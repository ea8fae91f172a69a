// quorvik-crashbox: shows the exception box for a crash that the crash helper
// reports. The helper starts it as soon as it knows which program crashed,
//
//   quorvik-crashbox --fd <socket> --app <application name> [--standby]
//
// so that Qt, the display connection and the fonts come up while the helper
// still reads the crashed process. Then it waits for the helper's message on
// the socket (box_message_p.h) and shows the box with continuing
// disabled (exception_box.h: ShowCrashBox), or, for an error whose rule asks
// for it, the plain message box. While the report takes longer than
// kWaitBoxDelayMs the waiting box stands in (PlWaitBox). When the socket closes
// without a whole message (the helper failed), no box is shown.
//
// --keep-clipboard: the clipboard keeper (clipboard_keeper.h): reads the
// text from the socket and keeps it on the clipboard.
//
// --standby: the program started it once it had been up a while. It removes
// the mail client route's old attachment folders (RemoveOldMailFolders), then
// waits, its libraries loaded and nothing else done (no display connection), until the
// crash helper says a crash began (kCrashStarted), and ends quietly when the
// program ends first (the socket closes).
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classlib/application.h"
#include "classlib/screen.h"
#include "classlib/units.h"
#include "crashreport/box_message_p.h"
#include "crashreport/clipboard_keeper.h"
#include "crashreport/exception_box.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/launch_p.h"
#include "crashreport/mail.h"
#include "crashreport/settings.h"

namespace {

using namespace crashreport;

int MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Reads the helper's message to its end while the class library's messages
// are handled, so that the waiting box, when it comes, is drawn and stays
// drawn.
std::string ReadMessage(int fd, const TCrashSettings& settings, const std::string& appName, int startedMs) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string data;
  TBoxPresenter presenter;
  bool waiting = false;
  const int waitAt = settings.Bool("PlWaitBox") ? startedMs + detail::kWaitBoxDelayMs : -1;
  for (;;) {
    // The box's messages at least every 20 ms while the helper works.
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, 20);
    if (polled < 0 && errno != EINTR) break;
    bool ended = false;
    if (polled > 0) {
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          data.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = !(n < 0 && errno == EAGAIN);
        break;
      }
    }
    if (ended) break;
    // Not when the report is on its way already (this box program came up
    // late, the helper was quick).
    if (!waiting && waitAt >= 0 && data.empty() && polled == 0 && MonotonicMs() >= waitAt) {
      presenter.ShowWait(settings.Expanded("PlWaitTitle", appName), settings.Expanded("PlWaitText", appName));
      waiting = true;
    }
    if (waiting) classlib::Application->ProcessMessages();
  }
  if (waiting) presenter.HideWait();
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  bool standby = false, keepClipboard = false;
  std::string appName = "Quorvik";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--standby") == 0)
      standby = true;
    else if (std::strcmp(argv[i], "--keep-clipboard") == 0)
      keepClipboard = true;
    else if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc)
      fd = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--app") == 0 && i + 1 < argc)
      appName = argv[++i];
  }
  if (fd < 0) {
    std::fprintf(stderr, "usage: %s --fd <socket> --app <application name> [--standby]\n", argv[0]);
    return 2;
  }
  // The class library sees the program's name only.
  static const classlib::TUnit units[] = {classlib::Unit()};
  char* unitArgv[] = {argv[0], nullptr};
  if (keepClipboard) {
    classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, 1, unitArgv);
    return KeepClipboard(fd);
  }
  if (standby) {
    // Nothing of the program's but the socket; the working folder may go.
    // The crash hands over the folder the program works in then, where a
    // restart runs.
    if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
    [[maybe_unused]] int ignored = ::chdir("/");
    // The mail client's attachments of earlier reports, once they are old:
    // here, while the program runs, rather than in its start.
    RemoveOldMailFolders();
    int cwd = -1;
    if (!detail::ReceiveCrashStarted(fd, &cwd)) return 0;
    if (cwd >= 0) {
      ignored = ::fchdir(cwd);
      ::close(cwd);
    }
  }
  int startedMs = MonotonicMs();
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    std::fprintf(stderr, "quorvik-crashbox: %s\n", error.c_str());
    return 1;
  }

  classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, 1, unitArgv);
  // Load the fonts and the box's icon now, while the helper works: the
  // first text measured reads the font configuration, the largest part of
  // bringing the box up, and the first icon looks through the icon theme.
  PrepareBoxes(appName);

  // The screen as the crash left it, before any box of ours covers it, for
  // "mail bug report". The crashed program's windows are still there: the
  // helper keeps it until the box says it has the picture. After the
  // toolkit is up, not beside it: the display serves one request at a
  // time, and 5 MB of pixels would hold up the toolkit's own.
  classlib::TBitmap screenshot = classlib::GrabScreen();
  ::send(fd, &detail::kScreenTaken, 1, MSG_NOSIGNAL);

  std::optional<detail::TCrashBoxMessage> message =
      detail::DecodeCrashBoxMessage(ReadMessage(fd, *settings, appName, startedMs));
  ::close(fd);
  if (!message) return 1;
  ShowCrashBox(
      *settings, appName, *message,
      [&](std::string* startError) {
        // Nothing of this process goes to the new one.
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        if (detail::StartProgram(message->RestartPath, message->Arguments, message->Executable, startError))
          return true;
        std::fprintf(stderr, "quorvik-crashbox: %s\n", startError->c_str());
        return false;
      },
      std::move(screenshot));
  // The report on the clipboard stays there when this box is gone.
  HandOnClipboard("/proc/self/exe", argv[0]);
  return 0;
}

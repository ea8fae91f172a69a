// Starting the crash reporter's programs on Linux (launch_linux.cpp): the
// box of a fatal crash, the clipboard keeper, and the program itself again
// ("restart application"); and the standby box's wake-up. Internal; Qt-free.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace crashreport::detail {

// Starts quorvik-crashbox (boxPath) for the program appName with one end of
// a socket pair, and returns the other (close-on-exec), or -1 when there
// is no display (the toolkit finds none: no box can be shown) or it cannot
// start. standby: the box loads and waits for the crash helper's first byte
// (kCrashStarted) before it brings the toolkit up, or ends quietly when the
// socket closes first; the program starts it so once it is up, and a fatal
// crash saves the time the box takes to load. Otherwise it starts at once.
int StartCrashBox(const std::string& boxPath, const std::string& appName, bool standby);

// Whether a box can be shown at all: DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM are what the toolkit itself reads to find a display, and
// without one it would end the box program at its start. No setting of
// ours: the session's own. Reads only the environment (the fatal-signal
// path calls it).
inline bool CanShowBox() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

// Starts boxPath as the clipboard keeper (argv0 --keep-clipboard --fd N,
// clipboard_keeper.h) and hands it text. Returns false when it could not
// start or did not take the text.
bool StartClipboardKeeper(const std::string& boxPath, const std::string& argv0, const std::string& text);

// Wakes the standby box on socket fd (kCrashStarted) and hands it the crashed
// program's working folder, cwdFd (-1: none), so that a restart runs there
// (SCM_RIGHTS). Returns false when the box is gone. Async-signal-safe.
bool SendCrashStarted(int fd, int cwdFd);
// The standby box's side: waits for that byte; *cwdFd gets the folder, or
// -1. Returns false when the socket closed or something else came.
bool ReceiveCrashStarted(int fd, int* cwdFd);

// Starts the program at path with arguments (argv[0] first; path's own name
// when empty) and the calling process's environment, in the calling
// process's working folder, and does not wait for it. path may be longer
// than the system takes (PATH_MAX): its folder is then opened one name at a
// time. Returns false, with *error saying why in a sentence that names
// shownPath, when it cannot start.
bool StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& shownPath, std::string* error);

}  // namespace crashreport::detail

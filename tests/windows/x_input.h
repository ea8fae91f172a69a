// Real X input for a test program under Wine: xdotool, run for it by
// x_input_session.sh, which names the folder of its requests in
// QUORVIK_X_INPUT. Wine turns the X events into the program's Win32 input.
// Wine puts top-level windows at X root coordinates equal to Win32 screen
// coordinates (no virtual desktop), so a window's screen rectangle is where
// to point.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "classlib/application.h"
#include "classlib/windows.h"

namespace testsupport {

// Handles messages until done() or timeoutMs pass; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    classlib::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class TXInput {
 public:
  // The request folder as this program reaches it (Wine's drive Z: is the
  // root); empty outside x_input_session.sh.
  static std::string Folder() {
    const char* folder = std::getenv("QUORVIK_X_INPUT");
    return folder && folder[0] == '/' ? std::string("Z:") + folder : std::string();
  }

  // Runs xdotool with args, handling messages meanwhile; true when it
  // succeeded.
  static bool Run(const std::vector<std::string>& args) {
    static int count = 0;
    const std::string folder = Folder(), number = std::to_string(++count);
    if (folder.empty()) return false;
    {
      std::ofstream request(folder + "/request.tmp", std::ios::binary);
      for (const std::string& arg : args) request << arg << '\n';
    }
    if (!MoveFileExW(classlib::Wide(folder + "/request.tmp").c_str(),
                     classlib::Wide(folder + "/request." + number).c_str(), MOVEFILE_REPLACE_EXISTING))
      return false;
    const std::string reply = folder + "/reply." + number;
    if (!PumpUntil([&] { return std::ifstream(reply).good(); }, 15000)) return false;
    int status = -1;
    std::ifstream(reply) >> status;
    return status == 0;
  }

  // Waits until the X server shows a window titled title.
  static bool WaitShown(const std::string& title) {
    return Run({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  }

  // The pointer at screen point x, y, once Wine has seen it there.
  static bool MoveTo(int x, int y) {
    auto there = [](int x, int y) {
      POINT at{};
      return GetCursorPos(&at) && at.x == x && at.y == y;
    };
    // xdotool's --sync waits for a move, and there is none to where the
    // pointer is: a step aside first.
    if (there(x, y) && !Run({"mousemove", "--sync", std::to_string(x + 1), std::to_string(y)})) return false;
    if (!Run({"mousemove", "--sync", std::to_string(x), std::to_string(y)})) return false;
    return PumpUntil([&] { return there(x, y); });
  }

  // A left click in the middle of window.
  static bool Click(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return MoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2) && Run({"click", "1"});
  }

  // text typed with the pointer where it is (a window of the program's).
  static bool Type(const std::string& text) { return Run({"type", "--delay", "30", text}); }

  // A drag with the left button from one screen point to another, in a few
  // moves as a hand makes it.
  static bool Drag(POINT from, POINT to) {
    if (!MoveTo(from.x, from.y) || !Run({"mousedown", "1"})) return false;
    for (int step = 1; step <= 4; ++step)
      if (!MoveTo(from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4)) return false;
    return Run({"mouseup", "1"});
  }
};

}  // namespace testsupport

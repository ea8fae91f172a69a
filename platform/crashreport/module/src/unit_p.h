// What the crash reporter's module (unit.cpp) leaves to the system it runs
// on (unit_linux.cpp, unit_win.cpp): ending and restarting the program
// after the user's answer, refusing a damaged program, and what each system
// adds to the start (the standby crash box on Linux, the box of a fatal
// error without helper on Windows). Internal.
#pragma once

#include <string>

#include "crashreport/signals_p.h"

namespace crashreport {
class TPresenter;
}

namespace crashreport::detail {
struct TProgramLocation;

// The program's name, from its file's ("Quorvik.exe" is "Quorvik").
std::string AppNameOf(const TProgramLocation& where);

// The path the seal is checked through, and the helper's file name.
std::string SealCheckPath(const TProgramLocation& where);
extern const char* const kHelperFileName;

// Refuses to start: the line on stderr and in a box titled name, then the
// end with status 1. Main thread, before the program's modules are up.
[[noreturn]] void RefuseToStart(const std::string& name, const std::string& line);

// What the system adds to the fatal path's configuration, and does once it
// is installed and when it is removed.
void AddSystemConfig(const TProgramLocation& where, TSignalConfig& config);
void SystemInstalled(const std::string& appName);
void SystemUninstalled();

// "close application" and "restart application": the program ends without
// its shutdown, whose state an error may have spoilt, and the report stays
// on the clipboard. A restart starts what is now at the program's path with
// the arguments it had; when it cannot, presenter says why (titled title),
// and the program ends all the same.
[[noreturn]] void CloseProgram();
[[noreturn]] void RestartProgram(TPresenter& presenter, const std::string& title, const std::string& okText);

}  // namespace crashreport::detail

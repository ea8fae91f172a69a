// The check of the running program's file at start, on Windows: the crash
// reporter's module calls RefuseDamagedProgram first thing. (On Linux the
// module does it itself, showing its box from a child process.) Internal.
#pragma once

#include <string>

namespace crashreport::detail {

// Checks the running program's file (ProgramLocation()) against its build
// seal (seal.h). A damaged file, a sealed program (SealRequired()) whose
// trailer is gone, and a sealed program whose file cannot be read back to
// be checked are refused: a line on stderr, then the class library's
// message box titled appName (default: the program's file name) names the
// file and what is wrong, and the process ends with status 1. Returns when
// the file is whole, or is no sealed program (a test program). Main thread,
// before the class library's module is up: it brings the module up itself
// for the box.
void RefuseDamagedProgram(const std::string& appName = {});

}  // namespace crashreport::detail

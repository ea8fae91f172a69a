// A process's threads on Windows, for the report's header and its threads
// section. Internal; nothing here waits on the threads themselves.
#pragma once

#include <string>
#include <vector>

namespace crashreport::detail {

// The ids of process pid's threads (Toolhelp), ascending; empty when they
// cannot be listed.
std::vector<int> ThreadsOf(int pid);

// The thread of process pid created first, which is the one Windows started
// the process with (Windows has no thread whose id is the process's); 0 when
// none can be read.
int MainThreadOf(int pid);

// The name a thread was given (SetThreadDescription, Windows 10 1607 on,
// looked up at run time), "" without one or where the system has none.
std::string ThreadName(int tid);

}  // namespace crashreport::detail

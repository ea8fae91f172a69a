// What collecting a process (collect.h) asks of the system, one half per
// platform (collect_linux.cpp: /proc and ptrace; collect_win.cpp: Toolhelp
// and SuspendThread). Internal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crashreport/collect.h"

namespace crashreport::detail {

// The ids of process pid's threads, ascending; empty when they cannot be
// listed (the process ended).
std::vector<int> ListThreads(int pid);

// The id of process pid's main thread; 0 when it cannot be told.
int MainThread(int pid);

// Fills in thread's name (when it is empty) and its state, as far as the
// system tells them.
void ReadThread(int pid, TThreadReport& thread);

// Pauses the threads, every one asked first, then each waited for, so that
// they stop together rather than one after another. paused[i] tells whether
// threads[i] stopped; where not, its NoStack says why (it ended, no rights).
// ReleaseThreads lets the paused ones go.
void Pause(int pid, const std::vector<TThreadReport*>& threads, std::vector<bool>& paused);

// The registers of a paused thread, or nothing with *error saying why.
std::optional<TCpuState> ReadRegisters(int tid, std::string* error);

}  // namespace crashreport::detail

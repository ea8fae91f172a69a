// The throw-site ring shared by both systems' throw hooks (throw_site.cpp):
// each thread keeps the stacks of its last kRing throws. The systems'
// halves (throw_site_linux.cpp, throw_site_win.cpp) give the thread's ring,
// the stack capture and the hook on the C++ runtime's throw. Internal.
#pragma once

#include <cstdint>

#include "crashreport/throw_site_p.h"

namespace crashreport::detail {

inline constexpr int kRing = 8;  // nested and rethrown exceptions in flight on one thread

struct TThreadThrowSites {
  int Next = 0;
  std::uintptr_t PendingFaultPc = 0;
  TThrowSite Sites[kRing];
};

// The calling thread's ring; nullptr when it has none and claim is false.
// No allocation.
TThreadThrowSites* ThreadThrowSites(bool claim);

// The return addresses of the calling thread's stack, innermost first
// (this function's caller first); the count. No allocation.
int CaptureStack(void** frames, int max);

// Records the throw of object from the code that thrower returns into.
[[gnu::noinline]] void RecordThrow(void* object, void* thrower);

}  // namespace crashreport::detail

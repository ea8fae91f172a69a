// What the fatal-signal side adds on Linux (signals_linux.cpp,
// altstack_linux.cpp): the standby crash box and the alternate signal
// stacks. Internal.
#pragma once

namespace crashreport::detail {

// The standby crash box's socket (StartCrashBox), handed to the helper of a
// fatal crash from now on; -1: none. Safe against a fatal signal arriving
// meanwhile (the helper then gets the socket or not, and starts a box itself
// when it has none). Main thread, after InstallSignalHandlers.
void SetStandbyBox(int fd);

// Gives the calling thread an alternate signal stack, once. Async-signal-safe
// in the sense that it only uses mmap and sigaltstack.
void EnsureAltStack();

}  // namespace crashreport::detail

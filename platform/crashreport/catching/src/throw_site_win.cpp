// The throw sites' Windows half: the link wraps the C++ runtime's
// __cxa_throw (-Wl,--wrap=__cxa_throw, also for the runtime's own throws in
// its static library), so that every throw is recorded before it goes on to
// the runtime's.
#include <windows.h>

#include <typeinfo>

#include "throw_site_ring_p.h"

extern "C" [[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

namespace crashreport::detail {
namespace {

// Per thread, without allocation on a throw (MinGW's thread_local
// allocates): the threads' rings are taken from a fixed table by thread id.
struct TThreadSlot {
  volatile LONG Thread = 0;
  TThreadThrowSites Sites;
};
constexpr int kThreads = 32;
TThreadSlot table[kThreads];

}  // namespace

TThreadThrowSites* ThreadThrowSites(bool claim) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  for (TThreadSlot& slot : table)
    if (slot.Thread == self) return &slot.Sites;
  if (!claim) return nullptr;
  for (TThreadSlot& slot : table)
    if (InterlockedCompareExchange(&slot.Thread, self, 0) == 0) return &slot.Sites;
  // More threads than slots: the last slot is shared, its stacks may mix.
  return &table[kThreads - 1].Sites;
}

int CaptureStack(void** frames, int max) {
  // Skips this function, as backtrace's caller comes first on Linux.
  return RtlCaptureStackBackTrace(1, static_cast<DWORD>(max), frames, nullptr);
}

void WarmUpThrowCapture() {
  void* frames[2];
  CaptureStack(frames, 2);
  ThreadThrowSites(true);
}

}  // namespace crashreport::detail

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  crashreport::detail::RecordThrow(object, __builtin_return_address(0));
  __real___cxa_throw(object, type, destroy);
}

// The throw sites of C++ exceptions on Windows: the link wraps the C++
// runtime's __cxa_throw (-Wl,--wrap=__cxa_throw, also for the runtime's own
// throws in its static library), so that every throw records its call stack
// in per-thread storage before it goes on to the runtime's.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "crashreport/throw_site_p.h"

extern "C" [[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*));

namespace crashreport::detail {
namespace {

constexpr int kRing = 8;  // nested and rethrown exceptions in flight on one thread

// Per-thread, without allocation on a throw: the threads' slots are taken
// from a fixed table by thread id.
struct TThreadSites {
  DWORD Thread = 0;
  int Next = 0;
  std::uintptr_t PendingFaultPc = 0;
  TThrowSite Sites[kRing];
};
constexpr int kThreads = 32;
TThreadSites table[kThreads];

TThreadSites* Mine(bool claim) {
  DWORD self = GetCurrentThreadId();
  for (TThreadSites& t : table)
    if (t.Thread == self) return &t;
  if (!claim) return nullptr;
  for (TThreadSites& t : table) {
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&t.Thread), static_cast<LONG>(self), 0) ==
        0)
      return &t;
  }
  // More threads than slots: the last slot is shared, its stacks may mix.
  return &table[kThreads - 1];
}

[[gnu::noinline]] void Record(void* object, void* thrower) {
  TThreadSites* mine = Mine(true);
  TThrowSite& site = mine->Sites[mine->Next];
  mine->Next = (mine->Next + 1) % kRing;
  constexpr int kAbove = 4;
  void* frames[kThrowFrames + kAbove];
  int count = RtlCaptureStackBackTrace(0, kThrowFrames + kAbove, frames, nullptr);
  int skip = 0;
  while (skip < count && skip < kAbove && frames[skip] != thrower) ++skip;
  if (skip == count || skip == kAbove) skip = 2;  // not found: Record and the wrapper
  site.Object = object;
  site.Count = std::min(count > skip ? count - skip : 0, kThrowFrames);
  for (int i = 0; i < site.Count; ++i) site.Pcs[i] = reinterpret_cast<std::uintptr_t>(frames[i + skip]);
  site.FaultPc = mine->PendingFaultPc;
  mine->PendingFaultPc = 0;
  if (site.FaultPc) {
    // Thrown for a fault: the stack starts at the faulting instruction,
    // whose return address the detour made one past it.
    for (int i = 0; i < site.Count; ++i) {
      if (site.Pcs[i] == site.FaultPc + 1) {
        std::memmove(site.Pcs, site.Pcs + i, (site.Count - i) * sizeof site.Pcs[0]);
        site.Count -= i;
        site.Pcs[0] = site.FaultPc;
        break;
      }
    }
  }
}

}  // namespace

const TThrowSite* FindThrowSite(const std::exception_ptr& error) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, &error, sizeof object);
  TThreadSites* mine = Mine(false);
  if (!object || !mine) return nullptr;
  for (int i = 1; i <= kRing; ++i) {
    const TThrowSite& site = mine->Sites[(mine->Next - i + kRing) % kRing];
    if (site.Object == object) return &site;
  }
  return nullptr;
}

void NoteFaultPc(std::uintptr_t pc) { Mine(true)->PendingFaultPc = pc; }

void WarmUpThrowCapture() {
  void* frames[2];
  RtlCaptureStackBackTrace(0, 2, frames, nullptr);
  Mine(true);
}

}  // namespace crashreport::detail

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  crashreport::detail::Record(object, __builtin_return_address(0));
  __real___cxa_throw(object, type, destroy);
}

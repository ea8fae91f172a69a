// Where C++ exceptions were thrown: every throw goes through the systems'
// hook (throw_site_linux.cpp, throw_site_win.cpp), which records it here.
#include <algorithm>
#include <cstring>

#include "throw_site_ring_p.h"

namespace crashreport::detail {

// thrower: the return address into the code that threw. The stack is kept
// from there on; the frames above it (this function, the hook, and any
// interceptor around the capture, as AddressSanitizer has) are dropped.
void RecordThrow(void* object, void* thrower) {
  TThreadThrowSites* mine = ThreadThrowSites(true);
  TThrowSite& site = mine->Sites[mine->Next];
  mine->Next = (mine->Next + 1) % kRing;
  constexpr int kAbove = 6;
  void* frames[kThrowFrames + kAbove];
  int count = CaptureStack(frames, kThrowFrames + kAbove);
  int skip = 0;
  while (skip < count && skip < kAbove && frames[skip] != thrower) ++skip;
  if (skip == count || skip == kAbove) skip = 2;  // not found: this function and the hook
  site.Object = object;
  site.Count = std::min(count > skip ? count - skip : 0, kThrowFrames);
  for (int i = 0; i < site.Count; ++i) site.Pcs[i] = reinterpret_cast<std::uintptr_t>(frames[i + skip]);
  site.FaultPc = mine->PendingFaultPc;
  mine->PendingFaultPc = 0;
  if (!site.FaultPc) return;
  // Thrown for a fault: the stack starts at the faulting instruction. The
  // capture finds it as the signal frame's pc (Linux), or one past it as the
  // return address the detour to the throw made (Windows).
  for (int i = 0; i < site.Count; ++i) {
    if (site.Pcs[i] == site.FaultPc || site.Pcs[i] == site.FaultPc + 1) {
      std::memmove(site.Pcs, site.Pcs + i, (site.Count - i) * sizeof site.Pcs[0]);
      site.Count -= i;
      site.Pcs[0] = site.FaultPc;
      break;
    }
  }
}

const TThrowSite* FindThrowSite(const std::exception_ptr& error) {
  // libstdc++'s exception_ptr is one pointer to the thrown object, the same
  // pointer the runtime's throw got.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, &error, sizeof object);
  TThreadThrowSites* mine = ThreadThrowSites(false);
  if (!object || !mine) return nullptr;
  // Newest first: a freed exception's address is often the next one's, and
  // an older record at the same address must not stand in for the newer.
  for (int i = 1; i <= kRing; ++i) {
    const TThrowSite& site = mine->Sites[(mine->Next - i + kRing) % kRing];
    if (site.Object == object) return &site;
  }
  return nullptr;
}

void NoteFaultPc(std::uintptr_t pc) { ThreadThrowSites(true)->PendingFaultPc = pc; }

}  // namespace crashreport::detail

// The throw sites' Linux half: the executable's own __cxa_throw records the
// throw, then hands over to the C++ runtime's. Because the executable
// defines it, the dynamic linker binds the program's and the libraries'
// throws to it first. Kept apart from <cxxabi.h>, whose declaration this
// definition must match.
#include <dlfcn.h>
#include <execinfo.h>

#include <typeinfo>

#include "throw_site_ring_p.h"

namespace crashreport::detail {
namespace {

// Plain static TLS: no allocation, no constructor.
thread_local TThreadThrowSites sites;

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

TCxaThrow RealCxaThrow() {
  static TCxaThrow real = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

TThreadThrowSites* ThreadThrowSites(bool) { return &sites; }

int CaptureStack(void** frames, int max) { return ::backtrace(frames, max); }

void WarmUpThrowCapture() {
  void* frames[2];
  ::backtrace(frames, 2);
  RealCxaThrow();
}

}  // namespace crashreport::detail

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace crashreport::detail;
  RecordThrow(object, __builtin_return_address(0));
  RealCxaThrow()(object, type, destroy);
  __builtin_unreachable();
}

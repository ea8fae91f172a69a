// A shared library opened when it is first needed rather than linked: the
// ones only a report or a mail uses (Capstone, libcurl) would otherwise cost
// every process that links the crash reporter their relocations at start.
// Internal; Qt-free.
#pragma once

#include <dlfcn.h>

#include <string>

namespace crashreport::detail {

class TLazyLibrary {
 public:
  // Opens soname (RTLD_NOW, RTLD_LOCAL); Error() says why when it cannot.
  explicit TLazyLibrary(const char* soname) : FHandle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!FHandle) {
      const char* error = ::dlerror();
      FError = error ? error : std::string("cannot load ") + soname;
    }
  }
  bool Ok() const { return FHandle != nullptr; }
  const std::string& Error() const { return FError; }

  // Sets function to the library's name; false when it lacks it.
  template <class F>
  bool Find(const char* name, F& function) const {
    function = FHandle ? reinterpret_cast<F>(::dlsym(FHandle, name)) : nullptr;
    return function != nullptr;
  }

 private:
  void* FHandle;  // never closed: the functions found stay in use
  std::string FError;
};

}  // namespace crashreport::detail

// An environment variable set or unset for a test's scope.
#pragma once

#include <cstdlib>
#include <string>

// Sets (value) or unsets (nullptr) an environment variable for its lifetime.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value) : FName(name) {
    const char* old = std::getenv(name);
    if (old) FOld = old;
    FHad = old != nullptr;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~TScopedEnv() { FHad ? ::setenv(FName, FOld.c_str(), 1) : ::unsetenv(FName); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// On Windows the stored layouts are the executable's RCDATA resources,
// compiled in by windres (resources/quorvik.rc.in).
#include <windows.h>

#include <array>

#include "resources_p.h"

namespace classlib {

std::optional<std::string_view> FindModuleResource(std::string_view name) {
  // Resource names are NUL-terminated; longer names than any we store are
  // simply not found, so that the look-up needs no allocation.
  std::array<char, 128> key{};
  if (name.empty() || name.size() >= key.size()) return std::nullopt;
  name.copy(key.data(), name.size());
  HRSRC found = ::FindResourceA(nullptr, key.data(), RT_RCDATA);
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  return std::string_view(static_cast<const char*>(data), ::SizeofResource(nullptr, found));
}

}  // namespace classlib

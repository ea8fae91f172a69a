// The platform's half of the resource table: resources that the executable
// file carries itself, looked up after the registered tables.
#pragma once

#include <optional>
#include <string_view>

namespace classlib {

// The bytes of the executable's own resource called name, or nothing.
// Allocates nothing.
std::optional<std::string_view> FindModuleResource(std::string_view name);

}  // namespace classlib

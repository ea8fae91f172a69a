// On Linux every resource is linked in as a registered table
// (cmake/EmbedResources.cmake); the file carries none of its own.
#include "resources_p.h"

namespace classlib {

std::optional<std::string_view> FindModuleResource(std::string_view) { return std::nullopt; }

}  // namespace classlib

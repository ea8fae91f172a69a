// The contact file's format, shared by the platforms' halves of
// remembered_contact_p.h: a format line, the name, the address.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crashreport/remembered_contact_p.h"

namespace crashreport::detail {

// A contact file larger than this is damaged.
inline constexpr std::size_t kMaxContactFileSize = 4096;

// The contact a file's text holds; nothing when the text is not exactly
// such a file or its address breaks the mail's rule.
std::optional<TContact> ParseContactFile(std::string_view text);

// The file's text for contact, its name cleaned (CleanContactName).
std::string ContactFileText(const TContact& contact);

}  // namespace crashreport::detail

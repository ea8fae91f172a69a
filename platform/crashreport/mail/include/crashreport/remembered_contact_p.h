// The contact the user asked the assistants to remember ("remember me"),
// kept for this user's next report in a small file of their own. Qt-free;
// allocates, not for signal handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crashreport::detail {

struct TContact {
  std::string Name, Email;
};

// A name as it may go into a report's header: control characters (line
// breaks among them) become blanks, blanks at the ends go.
std::string CleanContactName(std::string_view name);

// $XDG_CONFIG_HOME/Quorvik/crash-contact, or ~/.config/Quorvik/crash-contact
// when XDG_CONFIG_HOME is unset, empty or relative (the base directory rules
// ignore a relative one). Empty when there is no home either. On Windows
// %APPDATA%\Quorvik\crash-contact (the user's roaming application data
// when APPDATA is unset or relative). Paths are UTF-8 on both.
std::string ContactFilePath();

// The contact stored at path, or nothing when there is none or the file is
// damaged (not a small regular file of this user, wrong format, an address
// that breaks the mail's rule, IsPlainAddress): a damaged file is ignored, never trusted.
std::optional<TContact> LoadContact(const std::string& path);

// Stores the contact at path atomically (a temporary file in the same
// folder, written, synced and renamed over it), readable by this user only
// (0600), creating the folder 0700 (and tightening an existing one of this
// user to 0700). On Windows the folder is made with the default access of
// the user's profile, and the temporary file replaces the old one with
// MoveFileExW; a folder that is a link (a reparse point) is refused on
// both. Returns false, with *error set, when it cannot; the old file is then
// left as it was.
bool SaveContact(const std::string& path, const TContact& contact, std::string* error = nullptr);

// Removes the stored contact. Nothing stored counts as success.
bool ForgetContact(const std::string& path, std::string* error = nullptr);

}  // namespace crashreport::detail

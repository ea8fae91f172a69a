// The contact file's format, which both platforms' halves read and write
// (remembered_contact_linux.cpp, remembered_contact_win.cpp).
#include "contact_file_p.h"
#include "crashreport/mail.h"

namespace crashreport::detail {
namespace {

// ParseContactFile accepts only a first line that is exactly this format line; anything after it
// on that line fails the file.
constexpr std::string_view kMagic = "quorvik-crash-contact 1";

}  // namespace

// Control characters below 0x20 and DEL become spaces, and then outer spaces are trimmed. For
// example "\tAnn Lee\r" gives "Ann Lee", and a name made only of blanks gives the empty string.
std::string CleanContactName(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  std::size_t first = out.find_first_not_of(' '), last = out.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

std::optional<TContact> ParseContactFile(std::string_view text) {
  // Exactly: the format line, name=, email=, each ending in a line break.
  std::string_view rest = text;
  // Each call takes one line that starts with prefix and returns the rest of that line. It fails
  // if no line break remains or the prefix differs.
  auto line = [&rest](std::string_view prefix) -> std::optional<std::string_view> {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || rest.substr(0, prefix.size()) != prefix) return {};
    std::string_view value = rest.substr(prefix.size(), end - prefix.size());
    rest.remove_prefix(end + 1);
    return value;
  };
  auto magic = line(kMagic);
  // The value must be empty, so a longer first line such as kMagic followed by "0" is refused.
  if (!magic || !magic->empty()) return {};
  auto name = line("name=");
  auto email = line("email=");
  // Nothing may follow the email line, not even an empty line.
  if (!name || !email || !rest.empty()) return {};
  // The stored name must already be clean, so a file with a carriage return or outer spaces in the
  // name is refused rather than repaired.
  if (!IsPlainAddress(std::string(*email)) || CleanContactName(*name) != *name) return {};
  return TContact{std::string(*name), std::string(*email)};
}

std::string ContactFileText(const TContact& contact) {
  // Cleaning the name keeps a line break in it from splitting the format. The email is written as
  // given, and both SaveContact versions check it with IsPlainAddress first.
  return std::string(kMagic) + "\nname=" + CleanContactName(contact.Name) + "\nemail=" + contact.Email + "\n";
}

}  // namespace crashreport::detail

// The mail's one rule for an address: what the assistants accept, what the
// report file remembers and what the routes send to.
#include <algorithm>
#include <string_view>

#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {
namespace {

// RFC 5322, 3.2.3: the characters of an atom.
bool IsAtext(unsigned char c) {
  return mail_detail::IsLetDig(c) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string AddressProblem(const std::string& address) {
  if (address.empty()) return "No e-mail address is given.";
  auto holds = [&address](auto is) { return std::any_of(address.begin(), address.end(), is); };
  // Bytes are taken as unsigned so that UTF-8 bytes (0x80 and above) pass here and are named by
  // the ASCII check below instead.
  if (holds([](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    return "The e-mail address holds a line break or another control character.";
  if (holds([](char c) { return c == '<' || c == '>'; }))
    return "The e-mail address holds an angle bracket: give the address alone, without a name.";
  if (holds([](char c) { return c == ' '; })) return "The e-mail address holds a space.";
  if (holds([](unsigned char c) { return c >= 0x80; }))
    return "The e-mail address holds a character outside plain ASCII (letters without accents).";
  if (address.size() > 254) return "The e-mail address is longer than 254 characters.";
  std::size_t at = address.find('@');
  if (at == std::string::npos) return "The e-mail address lacks the @ between the mailbox and the domain.";
  if (address.find('@', at + 1) != std::string::npos) return "The e-mail address holds more than one @.";
  // Both views point into address, so they are valid only while address lives; the single @ found
  // above splits it.
  std::string_view local(address.data(), at), domain(address.data() + at + 1, address.size() - at - 1);
  if (local.empty()) return "The e-mail address has nothing before the @.";
  if (local.size() > 64) return "The part of the e-mail address before the @ is longer than 64 characters.";
  // dot-atom: atoms joined by single dots
  for (unsigned char c : local)
    if (c != '.' && !IsAtext(c))
      return std::string("The part of the e-mail address before the @ holds a character it may not hold: ") +
             static_cast<char>(c);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
    return "The part of the e-mail address before the @ begins or ends with a dot, or has two in a row.";
  if (domain.empty()) return "The e-mail address has no domain after the @.";
  // labels of letters, digits and inner hyphens, at least two of them
  const std::string badDomain =
      "The domain of the e-mail address (after the @) is no domain name: names of letters, digits and inner "
      "hyphens between single dots.";
  // Ruling out leading, trailing and doubled dots here means every label in the loop below is
  // non-empty. That keeps domain[label] and domain[i - 1] in range.
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return badDomain;
  std::size_t label = 0;
  // Running i up to domain.size() closes the last label. For "a-b.org", i = 3 ends "a-b" (inner
  // hyphen, allowed) and i = 7 ends "org".
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (i - label > 63 || domain[label] == '-' || domain[i - 1] == '-') return badDomain;
      label = i + 1;
    } else if (!mail_detail::IsLetDig(static_cast<unsigned char>(domain[i])) && domain[i] != '-') {
      return badDomain;
    }
  }
  // A single valid label such as "localhost" passes the loop and is refused only here.
  if (domain.find('.') == std::string_view::npos)
    return "The domain of the e-mail address (after the @) has no dot, as in example.org.";
  return {};
}

bool IsPlainAddress(const std::string& address) { return AddressProblem(address).empty(); }

}  // namespace crashreport

/*
 * Printable turns system text into one line of output: bytes below 0x80 pass unless they are
 * control characters, DEL or an escaped backslash, and each byte from 0x80 up must start a
 * well-formed UTF-8 sequence, which is copied whole. Otherwise only that byte is escaped and the
 * scan resumes at the next one, so one bad byte cannot swallow valid text after it.
 */
#include <cstdio>

#include "system_info_p.h"

namespace crashreport::detail {

std::string Printable(std::string_view s, bool escapeBackslashes) {
  std::string out;
  out.reserve(s.size());
  auto escape = [&out](unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  };
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f || (c == '\\' && escapeBackslashes))
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A well-formed sequence (RFC 3629: no overlong forms, no surrogates,
    // nothing past U+10FFFF) passes as it is; any other byte is escaped.
    std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
    // Only the second byte's range depends on the lead: E0 needs A0 or more and F0 needs 90 or
    // more (no overlong forms), ED stops at 9F (no surrogates), and F4 stops at 8F (nothing past
    // U+10FFFF).
    unsigned char low = 0x80, high = 0xbf;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
    // A sequence cut off by the end fails here: a trailing E2 82 becomes "\xe2\x82", with the 82
    // escaped on its own.
    bool whole = length != 0 && i + length <= s.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    if (whole) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      escape(c);
      ++i;
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace crashreport::detail

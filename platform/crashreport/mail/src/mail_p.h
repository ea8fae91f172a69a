// What the mail routes share (mail.h): texts made safe for a message header.
#pragma once

#include <string>

#include "crashreport/mail.h"

namespace crashreport::mail_detail {

// A letter or digit of ASCII (RFC 5321's Let-dig).
inline bool IsLetDig(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A route's failure text when the user stopped sending.
inline constexpr const char* kCancelled = "Sending was cancelled.";

// text without control characters (CR, LF, tab and the rest of C0, DEL):
// whatever the user typed stays on one header line.
std::string WithoutControls(const std::string& text);

// A header's free text (Subject): without controls, and as RFC 2047
// encoded words ("=?UTF-8?B?...?=") when it holds anything but printable
// ASCII, so that nothing in it can be read as header syntax.
std::string HeaderText(const std::string& text);

// "name <address>" for a From or To header: the name without controls,
// quoted (RFC 5322 quoted-string) or encoded (RFC 2047); just the address
// when the name is empty. address must be a plain address (local-part@domain).
std::string Mailbox(const std::string& name, const std::string& address);

// text with every line end (CRLF, lone LF, lone CR) as CRLF.
std::string CrlfLines(const std::string& text);

// The Date header's value for time t (RFC 5322, 3.3), in local time.
std::string DateHeader(long t);

// Whether the mail's recipient is a plain address; *error says so when not.
bool HasPlainRecipient(const TMail& mail, std::string* error);

// The link a mail link route opens (MailtoLink, kMaxMailtoLength), or empty
// with *error saying why there is none.
std::string LinkToOpen(const TMail& mail, std::string* error);

}  // namespace crashreport::mail_detail

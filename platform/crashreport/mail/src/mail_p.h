// What the mail routes share (mail.h): texts made safe for a message header.
#pragma once

#include <string>
#include <vector>

#include "crashreport/mail.h"

namespace crashreport {

// The MX records of a DNS answer, sorted by preference (mail.h:
// LookUpMailServers); null MX records left out. A damaged answer yields
// the records before the damage. Linux (mail_mx_linux.cpp); tested.
std::vector<TMxHost> ParseMxAnswer(const unsigned char* answer, int length);

}  // namespace crashreport

namespace crashreport::mail_detail {

// A letter or digit of ASCII (RFC 5321's Let-dig).
inline bool IsLetDig(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reports each step of a send once, never going back (a server is greeted
// with EHLO again after STARTTLS).
class TStepper {
 public:
  explicit TStepper(const TSendProgress& progress) : FProgress(progress) {}
  void To(TSendStep step) {
    if (FDone && step <= FLast) return;
    FDone = true;
    FLast = step;
    if (FProgress) FProgress(step);
  }

 private:
  const TSendProgress& FProgress;
  TSendStep FLast = TSendStep::PrepareAttachments;
  bool FDone = false;
};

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

// The whole message as SMTP sends it, with CRLF line ends: From (the user
// when known, else the recipient named "crash reporter"), To, Subject, Date
// (date), Message-ID, and a multipart/mixed body of the text
// (quoted-printable) and each attachment (base64). unique, letters and
// digits that differ for every message, makes the Message-ID and the parts'
// boundary.
std::string MessageText(const TMail& mail, long date, const std::string& unique);

// message ready for SMTP's DATA: a dot that starts a line doubled
// (RFC 5321, 4.5.2), so that no line of it ends the data early. The end
// of data (CRLF "." CRLF) is the sender's.
std::string DotStuffed(const std::string& message);

// Why the look-up of a domain's mail servers failed, and the text for it.
enum class TLookUpFailure { NoDomain, NoData, NoAnswer, NullMx, Damaged, Other };
std::string LookUpFailureText(const std::string& domain, TLookUpFailure failure);

// Whether the mail's recipient is a plain address; *error says so when not.
bool HasPlainRecipient(const TMail& mail, std::string* error);

// The link a mail link route opens (MailtoLink, kMaxMailtoLength), or empty
// with *error saying why there is none.
std::string LinkToOpen(const TMail& mail, std::string* error);

}  // namespace crashreport::mail_detail

// Mailing a bug report: straight to the recipient domain's mail server over
// SMTP, through the desktop's mail client (xdg-email; on Windows the system's
// mail interface, Simple MAPI), or as a "mailto:" link (xdg-open; on Windows
// the shell). Qt-free; nothing here is
// async-signal-safe (it allocates, starts processes and talks to the
// network): it runs after a crash, on a thread of the crash box, never inside
// a signal handler.
//
// libcurl is loaded on the first SMTP send (dlopen), not with the program:
// linking it would load some thirty libraries and 9,000 relocations into every
// program that links the crash reporter, about 13 ms at each start.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace crashreport {

struct TMailAttachment {
  std::string Name;      // the file name the recipient sees ("bugreport.txt")
  std::string Data;      // the bytes, sent as they are (base64)
  std::string MimeType;  // "text/plain", "image/png"; empty: application/octet-stream
};

struct TMail {
  std::string To;  // the recipient, a plain address (local-part@domain) (MailAddr)
  // The user's contact, both may be empty. The name may hold anything the
  // user typed: control characters are dropped, non-ASCII is encoded
  // (RFC 2047). An address that is not a plain address (local-part@domain) is not used.
  std::string FromName, FromAddress;
  std::string Subject, Body;
  std::vector<TMailAttachment> Attachments;
};

// The steps of a send, in the order they are reported; a route reports the
// ones it goes through, each once. SMTP without a login reports
// Authenticate when it starts TLS (the closest it comes).
enum class TSendStep {
  PrepareAttachments,
  LookUpServer,
  Connect,
  Authenticate,
  SendMail,
  SetFields,
  SendAttachments,
  Finish
};
// Called on the sending thread.
using TSendProgress = std::function<void(TSendStep)>;

struct TMxHost {
  int Preference = 0;
  std::string Host;
};

// The mail servers of domain, lowest preference first (ties in the answer's
// order), asked with the C library's resolver (its own res_state, so safe on
// any thread; on Windows the system's DNS client). A domain with no MX record is its own mail server
// (RFC 5321, 5.1): the domain itself when it has an address. Returns nothing
// with *error set when the name does not resolve, the domain accepts no mail
// (a null MX, RFC 7505) or the resolver fails. nameServer, "address" or
// "address:port" (IPv4; on Windows port 53 only), replaces the system's name
// servers; tests use it.
std::vector<TMxHost> LookUpMailServers(const std::string& domain, std::string* error,
                                       const std::string& nameServer = {});

// How the SMTP route connects. The times bound every wait, so that a user
// waits seconds, not minutes: a host whose SYNs are dropped costs
// ConnectSeconds, a server that accepts and then stays silent at most
// ResponseSeconds per reply, one that stops reading the message
// LowSpeedSeconds, and the whole send at most TotalSeconds.
struct TSmtpOptions {
  int Port = 25;
  // Certificates to trust for STARTTLS instead of the system's store; empty
  // for the system's. The server's certificate must name the host connected
  // to (the MX host).
  std::string CaFile;
  long ConnectSeconds = 5;    // TCP connection, TLS handshake and the server's greeting
  long ResponseSeconds = 20;  // each reply of the server
  // The upload fails when it moves fewer than LowSpeedBytes a second for
  // LowSpeedSeconds (a server that stops reading in the middle of DATA).
  long LowSpeedBytes = 100;
  long LowSpeedSeconds = 10;
  long TotalSeconds = 60;  // the whole send, the attachments' upload included
  // When set (from any thread), the send stops within about a second.
  const std::atomic<bool>* Cancel = nullptr;
};

struct TRoutes {
  bool SmtpServer = true;  // MailAsSmtpServer
  bool MailClient = true;  // MailViaMapi
  bool MailLink = true;    // MailViaMailto
  TSmtpOptions Smtp;       // for each mail server; Cancel is taken from below
  // All mail servers together, their look-up included, get at most this
  // long; those not tried by then are left out.
  long SmtpRouteSeconds = 90;
  // When set (from any thread), sending stops within about a second and no
  // further route is tried. The one wait it cannot cut short: the name
  // servers' answer about the domain's mail servers (seconds).
  const std::atomic<bool>* Cancel = nullptr;
  // The SMTP route's look-up; tests hand in their own servers.
  std::function<std::vector<TMxHost>(const std::string& domain, std::string* error)> LookUp =
      [](const std::string& domain, std::string* error) { return LookUpMailServers(domain, error); };
};

struct TSendResult {
  bool Ok = false;
  bool Cancelled = false;             // stopped by TRoutes::Cancel
  std::string Route;                  // "SMTP server <host>", "mail client", "mail link"; empty on failure
  std::vector<std::string> Failures;  // one text per route (and mail server) that failed, in order
};

// Tries the allowed routes in this order and stops at the first that works:
//   1. SMTP to each of the recipient domain's mail servers: the mail leaves
//      complete with its attachments and needs nothing from the user;
//   2. the mail client (xdg-email): attachments too, but the user must still
//      press send, and success only means the client took the mail;
//   3. the mailto link (xdg-open): no attachments, so the report text goes
//      into the body, cut to fit (MailtoLink).
// The mail must have a valid To; otherwise nothing is tried.
TSendResult SendMail(const TMail& mail, const TRoutes& routes, const TSendProgress& progress);

// The single routes. Each returns true on success, else false with *error
// set to a text for the user.

// SMTP to host:options.Port over STARTTLS, the certificate checked. A
// server that does not offer STARTTLS or refuses it gets nothing past EHLO:
// false, and the mail goes by the next server or route. The message as
// MIME: Body as text, each attachment base64. On Windows over Winsock and
// Schannel, the certificate checked by the system's chain engine against
// its trusted roots. Envelope sender: FromAddress when valid, else the null sender
// ("<>", as for notifications: the report needs no bounce and claims no
// address it does not own). Header From: the user when known, else the
// recipient's address named "crash reporter". Dot lines cannot end the
// message early (line ends are CRLF, a dot that starts a line is doubled).
bool SendBySmtp(const TMail& mail, const std::string& host, const TSmtpOptions& options,
                const TSendProgress& progress, std::string* error);

// On Windows: MAPISendMailW (mapi32.dll) with the mail program's own window
// (MAPI_DIALOG), the attachments written to a new folder of their own in the
// user's temporary folder; the call's result decides, and a call that has
// not returned within 20 seconds has taken the mail, as below.
// On Linux: xdg-email --utf8 --subject S --body B --attach <file>... <to>. The
// attachments are written to a new folder of their own (mkdtemp, mode 0700)
// under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp, named as they are to be
// sent. xdg-email's exit status decides; when it has not returned within
// 20 seconds (a client it runs in the foreground), the client is taken to
// have opened the mail, and a thread reaps it later. The folder goes when
// the route fails, and when a client left running ends; a client that took
// the mail and returned may read the files only when the user sends, so
// its folder is left to RemoveOldMailFolders.
// cancel, when set, ends the wait for xdg-email (which is left to run).
bool SendByMailClient(const TMail& mail, std::string* error, const std::atomic<bool>* cancel = nullptr);

// Removes this user's attachment folders of SendByMailClient that are older
// than a day, in every place it puts them. Each send calls it, and so does
// the crash box on standby once the program has started, so that a folder
// lives a day and until the program's next start, or the session's end for
// those in $XDG_RUNTIME_DIR.
void RemoveOldMailFolders();

// xdg-open (on Windows ShellExecute) on MailtoLink(mail, kMaxMailtoLength).
bool SendByMailLink(const TMail& mail, std::string* error, const std::atomic<bool>* cancel = nullptr);

// The longest link SendByMailLink opens: mail clients take much more, but
// the link passes through desktop services and browsers that may cut it.
constexpr std::size_t kMaxMailtoLength = 16000;

// "mailto:<to>?subject=<subject>&body=<body>" (RFC 6068), everything but
// unreserved characters percent-encoded as UTF-8, line ends as %0D%0A. The
// body is Body followed by each text/plain attachment's text; when the link
// would be longer than maxLength, the body is cut at a character boundary
// and ends with "\n[...]". Empty when even the link without a body is too
// long, or To is not a valid address.
std::string MailtoLink(const TMail& mail, std::size_t maxLength);

// The one rule for every mail address the crash reporter takes (the
// recipient, the user's contact, the remembered contact): at most 254
// characters; one '@'; before it a dot-atom (RFC 5322, 3.2.3: letters,
// digits and !#$%&'*+-/=?^_`{|}~, single dots between) of at most 64
// characters; after it a domain of at least two labels of letters, digits
// and inner hyphens, each at most 63. So no control characters, line
// breaks, spaces, angle brackets, quotes or names. Returns what is wrong,
// as a sentence for the user, or nothing when the address keeps the rule.
std::string AddressProblem(const std::string& address);

// Whether address keeps the rule above: AddressProblem(address) is empty.
bool IsPlainAddress(const std::string& address);

}  // namespace crashreport

// A mail's header texts, its date and the mailto link (the address rule is
// mail_address.cpp's).
#include <cstdio>
#include <ctime>
#include <string_view>

#include "crashreport/mail.h"
#include "mail_p.h"

namespace crashreport {
namespace {

// The length of the UTF-8 character at text[at]: 1 for a byte that starts
// none, so that damaged text is still cut somewhere.
std::size_t CharLength(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (at + n > text.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return n;
}

// text cut to at most max bytes, at a character boundary.
std::string CutAtChar(std::string_view text, std::size_t max) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t n = CharLength(text, at);
    if (at + n > max) break;
    at += n;
  }
  return std::string(text.substr(0, at));
}

// Appends the base64 of data to out.
void AppendBase64(std::string& out, std::string_view data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    *o++ = kDigits[v >> 18 & 63];
    *o++ = kDigits[v >> 12 & 63];
    *o++ = i + 1 < data.size() ? kDigits[v >> 6 & 63] : '=';
    *o++ = i + 2 < data.size() ? kDigits[v & 63] : '=';
  }
}

std::string Base64(std::string_view data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

bool IsPrintableAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// RFC 2047 encoded words of at most 75 characters, a character never split
// between two.
std::string EncodedWords(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && end - at + CharLength(text, end) <= 45) end += CharLength(text, end);
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// A header text is kept short enough that its line stays within SMTP's
// 998 characters once encoded.
constexpr std::size_t kMaxHeaderText = 300;

std::string PercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (mail_detail::IsLetDig(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Base64 in lines of 76 characters, each ended by CRLF (RFC 2045, 6.8).
std::string Base64Lines(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 56) / 57 * 78);
  for (std::size_t at = 0; at < data.size(); at += 57) {
    AppendBase64(out, data.substr(at, 57));
    out += "\r\n";
  }
  return out;
}

// Quoted-printable (RFC 2045, 6.7) of text whose line ends are CRLF: lines
// of at most 76 characters, and a dot that starts a line encoded too, so no
// line of the part can end the message however a server reads it.
std::string QuotedPrintable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out, line;
  auto encoded = [](unsigned char c) { return std::string{'=', kHex[c >> 4], kHex[c & 15]}; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (text.compare(i, 2, "\r\n") == 0) {
      // Space before a line end would be lost on the way. Encoded it takes
      // two more characters, which may need a soft line break before it.
      if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        unsigned char last = static_cast<unsigned char>(line.back());
        line.pop_back();
        if (line.size() + 3 > 76) {
          out += line + "=\r\n";
          line.clear();
        }
        line += encoded(last);
      }
      out += line + "\r\n";
      line.clear();
      ++i;
      continue;
    }
    bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
    if (c == '.' && line.empty()) plain = false;
    std::string piece = plain ? std::string(1, static_cast<char>(c)) : encoded(c);
    if (line.size() + piece.size() > 75) {
      out += line + "=\r\n";
      line.clear();
      if (piece == ".") piece = encoded(c);
    }
    line += piece;
  }
  // A last space is followed by a soft line end, so it stays.
  out += line;
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) out += "=";
  return out;
}

// A MIME type as given when it is one (type "/" subtype, token characters
// only), else application/octet-stream.
std::string MimeTypeOf(const std::string& type) {
  static const std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  std::size_t slash = type.find('/');
  bool ok = !type.empty() && type.size() < 100 && slash != std::string::npos && slash > 0 &&
            slash + 1 < type.size() && type.find('/', slash + 1) == std::string::npos;
  for (std::size_t i = 0; ok && i < type.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(type[i]);
    ok = i == slash ||
         (c > 0x20 && c < 0x7F && kSpecials.find(static_cast<char>(c)) == std::string_view::npos);
  }
  return ok ? type : "application/octet-stream";
}

// The attachment's file name as a Content-Disposition parameter: quoted when
// it is plain ASCII, else RFC 2231's UTF-8 form.
std::string FileNameParameter(const std::string& name) {
  std::string clean = CutAtChar(mail_detail::WithoutControls(name), kMaxHeaderText);
  if (IsPrintableAscii(clean) && clean.find_first_of("\"\\") == std::string::npos)
    return "filename=\"" + clean + "\"";
  return "filename*=UTF-8''" + PercentEncoded(clean);
}

}  // namespace

std::string MailtoLink(const TMail& mail, std::size_t maxLength) {
  if (!IsPlainAddress(mail.To)) return {};
  // '@' may stay as it is in the address (RFC 6068, 2)
  std::string to = PercentEncoded(mail.To);
  for (std::size_t at; (at = to.find("%40")) != std::string::npos;) to.replace(at, 3, "@");
  std::string link = "mailto:" + to + "?subject=" + PercentEncoded(mail.Subject);
  std::string body = mail.Body;
  for (const auto& attachment : mail.Attachments)
    if (attachment.MimeType == "text/plain") body += (body.empty() ? "" : "\n\n") + attachment.Data;
  if (body.empty()) return link.size() <= maxLength ? link : std::string();
  link += "&body=";
  std::string encoded = PercentEncoded(mail_detail::CrlfLines(body));
  if (link.size() + encoded.size() <= maxLength) return link + encoded;
  // Cut: whole characters of the body, then the mark.
  const std::string mark = PercentEncoded("\r\n[...]");
  if (link.size() + mark.size() > maxLength) return {};
  std::string text = mail_detail::CrlfLines(body), kept;
  std::size_t room = maxLength - link.size() - mark.size();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = CharLength(text, at);
    // a line end is not split from its CR
    if (text.compare(at, 2, "\r\n") == 0) n = 2;
    std::string piece = PercentEncoded(std::string_view(text).substr(at, n));
    if (kept.size() + piece.size() > room) break;
    kept += piece;
    at += n;
  }
  return link + kept + mark;
}

namespace mail_detail {

std::string WithoutControls(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  return out;
}

std::string HeaderText(const std::string& text) {
  std::string clean = CutAtChar(WithoutControls(text), kMaxHeaderText);
  return IsPrintableAscii(clean) ? clean : EncodedWords(clean);
}

std::string Mailbox(const std::string& name, const std::string& address) {
  std::string clean = CutAtChar(WithoutControls(name), kMaxHeaderText);
  if (clean.find_first_not_of(' ') == std::string::npos) return address;
  if (!IsPrintableAscii(clean)) return EncodedWords(clean) + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string CrlfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DateHeader(long t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t time = t;
  std::tm local{}, utc{};
#ifdef _WIN32
  ::localtime_s(&local, &time);
  ::gmtime_s(&utc, &time);
#else
  ::localtime_r(&time, &local);
  ::gmtime_r(&time, &utc);
#endif
  // The zone's offset in minutes, from the two readings of the same moment
  // (less than a day apart, across a year's end at most).
  long days =
      local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
  long offset = days * 1440 + (local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string MessageText(const TMail& mail, long date, const std::string& unique) {
  bool hasSender = IsPlainAddress(mail.FromAddress);
  const std::string& sender = hasSender ? mail.FromAddress : mail.To;
  std::string domain = sender.substr(sender.rfind('@') + 1);
  // "=_" appears in neither base64 nor quoted-printable text.
  const std::string boundary = "=_crashreport_" + unique;
  std::string text;
  text +=
      "From: " + (hasSender ? Mailbox(mail.FromName, mail.FromAddress) : Mailbox("crash reporter", mail.To));
  text += "\r\nTo: " + Mailbox("", mail.To);
  text += "\r\nSubject: " + HeaderText(mail.Subject);
  text += "\r\nDate: " + DateHeader(date);
  text += "\r\nMessage-ID: <" + unique + ".crashreport@" + domain + ">";
  text += "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  text += "--" + boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\n";
  text +=
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(CrlfLines(mail.Body)) + "\r\n";
  for (const auto& attachment : mail.Attachments) {
    text += "--" + boundary + "\r\nContent-Type: " + MimeTypeOf(attachment.MimeType);
    text += "\r\nContent-Disposition: attachment; " + FileNameParameter(attachment.Name);
    text += "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    text += Base64Lines(attachment.Data);
  }
  text += "--" + boundary + "--\r\n";
  return text;
}

std::string DotStuffed(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 64);
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string LookUpFailureText(const std::string& domain, TLookUpFailure failure) {
  switch (failure) {
    case TLookUpFailure::NoDomain:
      return "The mail domain " + domain + " does not exist.";
    case TLookUpFailure::NoData:
      return "The mail domain " + domain + " has no mail server and no address.";
    case TLookUpFailure::NoAnswer:
      return "No answer from the name server about the mail domain " + domain + ".";
    case TLookUpFailure::NullMx:
      return "The mail domain " + domain + " accepts no mail.";
    case TLookUpFailure::Damaged:
      return "The name server's answer about " + domain + " is damaged.";
    case TLookUpFailure::Other:
      break;
  }
  return "The name server could not find the mail servers of " + domain + ".";
}

bool HasPlainRecipient(const TMail& mail, std::string* error) {
  if (IsPlainAddress(mail.To)) return true;
  *error = "Not a mail address: " + WithoutControls(mail.To);
  return false;
}

std::string LinkToOpen(const TMail& mail, std::string* error) {
  std::string link = MailtoLink(mail, kMaxMailtoLength);
  if (link.empty() && HasPlainRecipient(mail, error)) *error = "The mail does not fit in a mail link.";
  return link;
}

}  // namespace mail_detail
}  // namespace crashreport

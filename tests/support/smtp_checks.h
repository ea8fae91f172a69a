// What the SMTP route's tests on both systems check of a message that a
// test mail server (tests/crashreport/smtp_server.py) received into its
// folder: a whole delivery, and user text that stays in its header.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/mail.h"

namespace smtp_checks {

namespace fs = std::filesystem;

inline std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Line n (from 0) of a file, without its end.
inline std::string Line(const fs::path& file, int n) {
  std::istringstream in(Read(file));
  std::string line;
  for (int i = 0; i <= n; ++i) std::getline(in, line);
  return line;
}

// The steps a send that went through reports, in order.
inline const std::vector<crashreport::TSendStep> kWholeSend = {crashreport::TSendStep::PrepareAttachments,
                                                               crashreport::TSendStep::Connect,
                                                               crashreport::TSendStep::Authenticate,
                                                               crashreport::TSendStep::SendMail,
                                                               crashreport::TSendStep::SetFields,
                                                               crashreport::TSendStep::SendAttachments,
                                                               crashreport::TSendStep::Finish};

// Message folder m holds mail, received over TLS: its envelope, headers,
// the text as body (the mail's with CRLF line ends), and every attachment
// byte for byte.
inline void ExpectDelivered(const fs::path& m, const crashreport::TMail& mail, const std::string& from,
                            const std::string& body) {
  EXPECT_EQ(Line(m / "envelope.txt", 0), mail.FromAddress);
  EXPECT_EQ(Line(m / "envelope.txt", 1), mail.To);
  EXPECT_EQ(Line(m / "envelope.txt", 2), "tls");
  EXPECT_EQ(Read(m / "subject.txt"), mail.Subject);
  EXPECT_EQ(Read(m / "from.txt"), from);
  EXPECT_EQ(Read(m / "to.txt"), mail.To);
  EXPECT_EQ(Read(m / "body.txt"), body);
  for (const auto& attachment : mail.Attachments)
    EXPECT_EQ(Read(m / ("part-" + attachment.Name)), attachment.Data) << attachment.Name;
  const std::string headers = Read(m / "headers.txt");
  EXPECT_NE(headers.find("\r\nDate: "), std::string::npos) << headers;
  EXPECT_NE(headers.find("\r\nMessage-ID: <"), std::string::npos) << headers;
}

// What a user may type into the contact and the subject, and what must
// arrive of it.
struct THostile {
  std::string Name, Address, Subject;
  std::string From, EnvelopeSender, DecodedSubject;
};

// The cases for a mail to recipient: line breaks that would add headers or
// recipients, an address that is none (also one of 10,000 characters),
// quotes and characters outside ASCII.
inline std::vector<THostile> HostileFields(const std::string& recipient) {
  const std::string reporter = "crash reporter <" + recipient + ">";
  return {
      {"Eve\r\nBcc: victim@else.test\r\nX-Injected: 1", "eve@example.test",
       "crash\r\nX-Injected: 2\r\n\r\nbody", "\"EveBcc: victim@else.testX-Injected: 1\" <eve@example.test>",
       "eve@example.test", "crashX-Injected: 2body"},
      // not a plain address (local-part@domain): neither the envelope nor the header takes it
      {"Eve", "eve@example.test>\r\nRCPT TO:<victim@else.test", "s", reporter, "<>", "s"},
      {"Long", std::string(10000, 'a') + "@example.test", "s", reporter, "<>", "s"},
      {"J\xC3\xB6rg \"J\" M\xC3\xBC"
       "ller\n",
       "j@example.test",
       "Gr\xC3\xB6\xC3\x9F"
       "e \x01\xC3\xBC"
       "ber \xE6\x97\xA5",
       "\"J\xC3\xB6rg \\\"J\\\" M\xC3\xBC"
       "ller\" <j@example.test>",
       "j@example.test",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xC3\xBC"
       "ber \xE6\x97\xA5"},
  };
}

// Message folder m holds mail, sent with c's fields: each arrived in its
// own header, adding none, and the envelope has the one recipient.
inline void ExpectInItsHeader(const fs::path& m, const THostile& c, const crashreport::TMail& mail) {
  EXPECT_EQ(Read(m / "from.txt"), c.From);
  EXPECT_EQ(Read(m / "subject.txt"), c.DecodedSubject);
  EXPECT_EQ(Line(m / "envelope.txt", 0), c.EnvelopeSender);
  EXPECT_EQ(Line(m / "envelope.txt", 1), mail.To);
  const std::string headers = Read(m / "headers.txt");
  EXPECT_EQ(headers.find("\nX-Injected"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\nBcc"), std::string::npos) << headers;
  for (const auto& attachment : mail.Attachments)
    EXPECT_EQ(Read(m / ("part-" + attachment.Name)), attachment.Data) << attachment.Name;
}

}  // namespace smtp_checks

// The SMTP route on Windows, under Wine, against the real mail servers and
// name server that smtp_session.sh --servers starts in a network of the
// test's own: delivery over STARTTLS with the attachments intact, user text
// that stays in its header, no clear text to a server that refuses
// encryption or shows a certificate that is not good for it, bounded waits
// and cancel, and the domain's mail servers in their order.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/smtp_checks.h"
#include "crashreport/mail.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;

using smtp_checks::Read;

// The session's folder as this program sees it (Wine's drive Z: is /).
fs::path SessionFolder() {
  const char* path = std::getenv("QUORVIK_SMTP");
  return path ? fs::path(std::string("Z:") + path).make_preferred() : fs::path();
}

// One of the session's mail servers: its port, and the messages it took,
// oldest first.
struct TServer {
  std::string Name;
  int Port = 0;
  fs::path Folder() const { return SessionFolder() / Name; }
  std::vector<fs::path> Messages() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(Folder()))
      if (entry.is_directory() && entry.path().extension() != ".part") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string Commands() const { return Read(Folder() / "commands.txt"); }
};

class SmtpWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SessionFolder().empty()) << "run under smtp_session.sh --servers";
    std::istringstream ports(Read(SessionFolder() / "ports"));
    for (std::string name; ports >> name;) ports >> Servers[name].Port, Servers[name].Name = name;
    ASSERT_EQ(Servers.size(), 7u) << Read(SessionFolder() / "ports");
  }

  TSmtpOptions Options(const std::string& server, bool trustSessionCertificate = false) {
    TSmtpOptions options;
    options.Port = Servers[server].Port;
    options.ConnectSeconds = 5;
    options.ResponseSeconds = 5;
    if (trustSessionCertificate) options.CaFile = (SessionFolder() / "trusted.pem").string();
    return options;
  }

  static TMail SampleMail() {
    TMail mail;
    mail.To = "support@quorvik.example";
    mail.FromName = "Ada Lovelace";
    mail.FromAddress = "ada@example.test";
    mail.Subject = "bug report";
    mail.Body = "please find the bug report attached\n.\nafter a dot line";
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7) & 0xFF);
    // Lines that are a dot, start with dots, and a report longer than one
    // encrypted record.
    std::string report = "report\n.\n..\n.hidden\r\n.\r\nend\n";
    while (report.size() < 40000) report += "stack line 0123456789 abcdefghij ABCDEFGHIJ\n.\n";
    mail.Attachments = {{"bugreport.txt", report, "text/plain"}, {"screenshot.png", binary, "image/png"}};
    return mail;
  }

  std::map<std::string, TServer> Servers;
};

TEST_F(SmtpWin, DeliversOverStartTlsWithTheAttachmentsIntact) {
  // The certificate is trusted by the prefix's store, which Wine fills from
  // the system's, and as the one certificate given.
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "certificate given" : "system's store");
    const TServer& server = Servers["offer"];
    std::size_t before = server.Messages().size();
    std::vector<TSendStep> steps;
    std::string error;
    TMail mail = SampleMail();
    ASSERT_TRUE(SendBySmtp(
        mail, "localhost", Options("offer", given), [&](TSendStep s) { steps.push_back(s); }, &error))
        << error;
    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    smtp_checks::ExpectDelivered(messages.back(), mail, "Ada Lovelace <ada@example.test>",
                                 "please find the bug report attached\r\n.\r\nafter a dot line");
    EXPECT_EQ(steps, smtp_checks::kWholeSend);
  }
}

// What the user typed cannot add a header, a recipient or an end of data.
TEST_F(SmtpWin, UserTextStaysInItsHeader) {
  const TServer& server = Servers["offer"];
  for (const auto& c : smtp_checks::HostileFields("support@quorvik.example")) {
    SCOPED_TRACE(c.Name);
    TMail mail = SampleMail();
    mail.FromName = c.Name;
    mail.FromAddress = c.Address;
    mail.Subject = c.Subject;
    mail.Body = "Details: \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n.\n";
    std::string error;
    ASSERT_TRUE(SendBySmtp(mail, "localhost", Options("offer"), nullptr, &error)) << error;
    const fs::path m = server.Messages().back();
    smtp_checks::ExpectInItsHeader(m, c, mail);
    EXPECT_EQ(Read(m / "body.txt"), "Details: \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\r\n.\r\n");
  }
}

// The report never travels in clear text: without STARTTLS, or with a
// certificate that is not good for the host, no command past EHLO and
// STARTTLS reaches the server.
TEST_F(SmtpWin, RequiresStartTlsAndChecksTheCertificate) {
  struct TCase {
    const char* Name;
    const char* Server;
    const char* Host;
    const char* Error;
  } cases[] = {
      {"certificate for another host", "offer", "127.0.0.1", "its certificate was refused"},
      {"self-signed, trusted by no one", "untrusted", "localhost", "its certificate was refused"},
      {"454 to STARTTLS", "refuse", "localhost", "does not take mail encrypted"},
      {"STARTTLS not offered", "none", "localhost", "does not take mail encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TServer& server = Servers[c.Server];
    std::size_t before = server.Messages().size();
    std::vector<TSendStep> steps;
    std::string error;
    EXPECT_FALSE(SendBySmtp(
        SampleMail(), c.Host, Options(c.Server), [&](TSendStep s) { steps.push_back(s); }, &error));
    EXPECT_NE(error.find(std::string("Mail server ") + c.Host + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(server.Messages().size(), before);
    EXPECT_EQ(std::find(steps.begin(), steps.end(), TSendStep::SendMail), steps.end());
  }
  for (const char* name : {"untrusted", "refuse", "none"}) {
    std::string commands = Servers[name].Commands();
    EXPECT_NE(commands.find("EHLO\n"), std::string::npos) << name << ": " << commands;
    for (const char* verb : {"MAIL", "RCPT", "DATA"})
      EXPECT_EQ(commands.find(verb), std::string::npos) << name << ": " << commands;
  }
}

// A server that stops reading in the middle of the message: the send ends
// at its bound, or within a second of the user's cancel.
TEST_F(SmtpWin, AStallInTheMiddleOfTheDataEndsAtItsBoundOrAtCancel) {
  TMail mail = SampleMail();
  mail.Attachments[1].Data = std::string(8 << 20, 'x');  // more than the connection buffers
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "bound");
    TSmtpOptions options = Options("stall");
    options.LowSpeedSeconds = 2;
    options.ResponseSeconds = 30;
    std::atomic<bool> stop{false};
    options.Cancel = &stop;
    std::thread canceller;
    auto start = std::chrono::steady_clock::now();
    if (cancel)
      canceller = std::thread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
      });
    std::string error;
    EXPECT_FALSE(SendBySmtp(mail, "localhost", options, nullptr, &error));
    auto took = std::chrono::steady_clock::now() - start;
    if (canceller.joinable()) canceller.join();
    if (cancel) {
      EXPECT_EQ(error, "Sending was cancelled.");
      EXPECT_LT(took, std::chrono::milliseconds(1800));
    } else {
      EXPECT_NE(error.find("it stopped taking the message"), std::string::npos) << error;
      EXPECT_LT(took, std::chrono::seconds(10));
    }
  }
}

// The domain's mail servers from the system's DNS client, best first; the
// whole route takes the best, and the worse one gets nothing.
TEST_F(SmtpWin, TheDomainsBestMailServerTakesTheMail) {
  std::string error;
  std::vector<TMxHost> hosts = LookUpMailServers("quorvik.example", &error);
  ASSERT_EQ(hosts.size(), 2u) << error;
  EXPECT_EQ(hosts[0].Host, "mx-best.quorvik.example");
  EXPECT_EQ(hosts[0].Preference, 10);
  EXPECT_EQ(hosts[1].Host, "mx-worse.quorvik.example");
  EXPECT_TRUE(LookUpMailServers("nothing-here.example", &error).empty());
  EXPECT_EQ(error, "The mail domain nothing-here.example does not exist.");
  // A null MX (RFC 7505), though the domain has an address: no mail goes to
  // that address. (Windows' DNS client gives the record, and the domain
  // "accepts no mail"; Wine's refuses the answer, and the look-up fails.)
  EXPECT_TRUE(LookUpMailServers("nomail.example", &error).empty());
  EXPECT_TRUE(error == "The mail domain nomail.example accepts no mail." ||
              error == "The name server could not find the mail servers of nomail.example.")
      << error;

  TRoutes routes;
  routes.MailClient = routes.MailLink = false;
  TSendResult result = SendMail(SampleMail(), routes, nullptr);
  ASSERT_TRUE(result.Ok) << (result.Failures.empty() ? "" : result.Failures[0]);
  EXPECT_EQ(result.Route, "SMTP server mx-best.quorvik.example");
  EXPECT_EQ(Servers["best"].Messages().size(), 1u);
  EXPECT_TRUE(Servers["worse"].Messages().empty());
}

}  // namespace

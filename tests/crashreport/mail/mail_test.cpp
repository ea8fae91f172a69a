// The mail routes (crashreport/mail.h) against a real SMTP server
// (smtp_server.py), a real name server (dnsmasq), and stand-ins for
// xdg-email and xdg-open that record what they were given.
#include "crashreport/mail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../support/scoped_env.h"
#include "../../support/smtp_checks.h"
#include "mail_p.h"

extern char** environ;

namespace crashreport {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A folder of the test's own, removed at the end.
struct TTempDir {
  fs::path Path;
  TTempDir() {
    std::string name = (fs::temp_directory_path() / "mail_test-XXXXXX").string();
    Path = ::mkdtemp(name.data());
  }
  ~TTempDir() { fs::remove_all(Path); }
};

// A program started with its stdout on a pipe; ended and reaped at the end.
class TProcess {
 public:
  explicit TProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ), 0) << args[0];
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    FOut = pipeFds[0];
  }
  ~TProcess() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FOut);
  }
  // Its first line of output, waiting at most ten seconds.
  std::string FirstLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(FOut, &c, 1) != 1) break;
      line += c;
    }
    return line.substr(0, line.find('\n'));
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

// A self-signed certificate for the name "localhost" only.
void MakeCertificate(const fs::path& dir) {
  std::string command =
      "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
      " -addext subjectAltName=DNS:localhost -keyout '" +
      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// The folder of the one certificate the test's mail servers use.
const fs::path& CertificateDir() {
  static TTempDir dir;
  static bool made = (MakeCertificate(dir.Path), true);
  (void)made;
  return dir.Path;
}

// How a test mail server behaves (smtp_server.py's options).
struct TServerSetup {
  std::string Tls = "offer";  // "offer", "refuse" (454 to STARTTLS), "none" (not offered)
  bool StallData = false;     // reads nothing after DATA
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: a free one
};

// smtp_server.py with the certificate for "localhost".
class TSmtpServer {
 public:
  explicit TSmtpServer(const fs::path& dir, const TServerSetup& setup = {})
      : FDir(dir), FProcess(Args(dir, setup)) {
    FPort = std::atoi(FProcess.FirstLine().c_str());
    EXPECT_GT(FPort, 0) << "the SMTP server did not start";
  }
  int Port() const { return FPort; }
  // Options for sending to it as "localhost", its certificate trusted.
  TSmtpOptions Options() const {
    TSmtpOptions options;
    options.Port = FPort;
    options.CaFile = CertificateDir() / "cert.pem";
    return options;
  }
  // The folders of the messages received, in order.
  std::vector<fs::path> Messages() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(FDir))
      if (entry.is_directory() && entry.path().extension().empty()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The verbs of the commands received, one a line.
  std::string Commands() const { return ReadFile(FDir / "commands.txt"); }

 private:
  static std::vector<std::string> Args(const fs::path& dir, const TServerSetup& setup) {
    const fs::path& cert = CertificateDir();
    std::vector<std::string> args = {"/usr/bin/python3",
                                     SMTP_SERVER,
                                     "--dir",
                                     dir.string(),
                                     "--cert",
                                     (cert / "cert.pem").string(),
                                     "--key",
                                     (cert / "key.pem").string(),
                                     "--tls=" + setup.Tls,
                                     "--host",
                                     setup.Host,
                                     "--port=" + std::to_string(setup.Port)};
    if (setup.StallData) args.push_back("--stall-data");
    return args;
  }
  fs::path FDir;
  TProcess FProcess;
  int FPort = 0;
};

// Every byte value, and the sequences that would end SMTP data.
std::string Screenshot() {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 256; ++i) png += static_cast<char>(i);
  return png + "\r\n.\r\n.\n\r\n";
}

TMail SampleMail() {
  TMail mail;
  mail.To = "support@quorvik.test";
  mail.FromName = "Ada Lovelace";
  mail.FromAddress = "ada@example.test";
  mail.Subject = "bug report";
  mail.Body = "please find the bug report attached\n.\nafter a dot line";
  mail.Attachments = {{"bugreport.txt", "Report\n.\nline after a lone dot\r\n.\r\n..\nend\n.", "text/plain"},
                      {"screenshot.png", Screenshot(), "image/png"}};
  return mail;
}

std::string Line(const fs::path& file, int index) {
  std::istringstream in(ReadFile(file));
  std::string line;
  for (int i = 0; i <= index; ++i) std::getline(in, line);
  return line;
}

// ---- SMTP

TEST(MailSmtp, DeliversTheMailWithItsAttachmentsIntact) {
  TTempDir dir;
  TSmtpServer server(dir.Path);
  std::vector<TSendStep> steps;
  std::string error;
  TMail mail = SampleMail();
  ASSERT_TRUE(SendBySmtp(
      mail, "localhost", server.Options(), [&](TSendStep s) { steps.push_back(s); }, &error))
      << error;
  auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  smtp_checks::ExpectDelivered(messages[0], mail, "Ada Lovelace <ada@example.test>",
                               "please find the bug report attached\r\n.\r\nafter a dot line");
  EXPECT_EQ(steps, smtp_checks::kWholeSend);
}

// The lines of the quoted-printable text part of a message as received.
std::vector<std::string> QuotedPrintableLines(const std::string& message) {
  const std::string start = "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  std::size_t at = message.find(start);
  if (at == std::string::npos) return {"<no quoted-printable part>"};
  at += start.size();
  const std::size_t end = message.find("\r\n--=_crashreport_", at);
  if (end == std::string::npos) return {"<the quoted-printable part does not end>"};
  std::vector<std::string> lines;
  for (std::size_t next; at <= end; at = next + 2) {
    next = std::min(message.find("\r\n", at), end);
    lines.push_back(message.substr(at, next - at));
  }
  return lines;
}

// The text part arrives as it was written, whatever its lines hold: lines
// longer than a mail line, '=' signs, spaces and tabs before line ends and
// at the end, a dot where a long line is broken, characters outside ASCII,
// and every kind of line end (which arrive as CRLF). No line of the part is
// longer than quoted-printable allows, the '=' of a soft line break counted.
TEST(MailSmtp, TheTextArrivesAsWritten) {
  TTempDir dir;
  TSmtpServer server(dir.Path);
  const std::string longLine =
      std::string(75, 'x') + "." + std::string(74, 'y') + "=." + std::string(80, '=');
  // Lines whose encoding takes n characters: plain, ending in an encoded
  // '=', ending in a space before the line end (encoded too), and last.
  auto encodedTo = [](std::size_t n, const std::string& lineEnd) {
    const std::string x(n - 3, 'x');
    return std::string(n, 'x') + lineEnd + x + "=" + lineEnd + x + " " + lineEnd + x + "=";
  };
  struct TCase {
    const char* Name;
    std::string Body, Received;
  } cases[] = {
      {"long lines and dots", longLine + "\n." + longLine, longLine + "\r\n." + longLine},
      {"spaces at line ends", "tab\t\nspace \r\nlone cr \rlast ", "tab\t\r\nspace \r\nlone cr \r\nlast "},
      {"outside ASCII", "J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC\n\x01\x7F",
       "J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC\r\n\x01\x7F"},
      {"lines encoded to 75 characters", encodedTo(75, "\n"), encodedTo(75, "\r\n")},
      {"lines encoded to 76 characters", encodedTo(76, "\n"), encodedTo(76, "\r\n")},
      {"lines encoded to 77 characters", encodedTo(77, "\n"), encodedTo(77, "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TMail mail = SampleMail();
    mail.Body = c.Body;
    std::string error;
    ASSERT_TRUE(SendBySmtp(mail, "localhost", server.Options(), nullptr, &error)) << error;
    const fs::path m = server.Messages().back();
    EXPECT_EQ(ReadFile(m / "body.txt"), c.Received);
    // No line of the message is longer than SMTP allows, or ends in white
    // space, which a server on the way may drop.
    std::istringstream lines(ReadFile(m / "message.eml"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << "'" << line << "'";
    }
    for (const std::string& line : QuotedPrintableLines(ReadFile(m / "message.eml")))
      EXPECT_LE(line.size(), 76u) << line;
  }
}

// What the user typed cannot add a header, a recipient or an end of data.
TEST(MailSmtp, UserTextStaysInItsHeader) {
  TTempDir dir;
  TSmtpServer server(dir.Path);
  TSmtpOptions options = server.Options();
  for (const auto& c : smtp_checks::HostileFields("support@quorvik.test")) {
    SCOPED_TRACE(c.Name);
    TMail mail = SampleMail();
    mail.FromName = c.Name;
    mail.FromAddress = c.Address;
    mail.Subject = c.Subject;
    std::string error;
    ASSERT_TRUE(SendBySmtp(mail, "localhost", options, nullptr, &error)) << error;
    smtp_checks::ExpectInItsHeader(server.Messages().back(), c, mail);
  }
}

// Attachment names arrive as the receiver reads them: plain ones quoted,
// others in RFC 2231's encoded form (characters outside ASCII, quotes and
// backslashes, which a quoted name would have to escape, and the
// apostrophes and percent signs that form uses itself). The message stays
// in ASCII: it is sent as 7-bit text.
TEST(MailSmtp, AttachmentNamesArriveAsWritten) {
  TTempDir dir;
  TSmtpServer server(dir.Path);
  TMail mail = SampleMail();
  mail.Attachments.clear();
  std::vector<std::string> expected;
  for (const char* name : {"plain; name (1).txt", "Bericht J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC.txt",
                           "say \"hi\".txt", "back\\slash.txt", "J\xC3\xB6rg's 100% \"a\\b\".txt"}) {
    mail.Attachments.push_back({name, std::string("data of ") + name, "text/plain"});
    expected.push_back(std::string("part-") + name);
  }
  std::string error;
  ASSERT_TRUE(SendBySmtp(mail, "localhost", server.Options(), nullptr, &error)) << error;
  const fs::path m = server.Messages().back();
  std::vector<std::string> received;
  for (const auto& entry : fs::directory_iterator(m))
    if (entry.path().filename().string().starts_with("part-")) received.push_back(entry.path().filename());
  std::sort(received.begin(), received.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(received, expected);
  for (const auto& attachment : mail.Attachments)
    EXPECT_EQ(ReadFile(m / ("part-" + attachment.Name)), attachment.Data) << attachment.Name;
  const std::string message = ReadFile(m / "message.eml");
  EXPECT_EQ(std::find_if(message.begin(), message.end(), [](char c) { return c & 0x80; }), message.end())
      << message;
}

// The report never travels in clear text: without STARTTLS, or with a
// certificate that is not good for the host, no command past EHLO and
// STARTTLS reaches the server.
TEST(MailSmtp, RequiresStartTlsAndChecksTheCertificate) {
  TTempDir dir;
  fs::create_directory(dir.Path / "offer");
  fs::create_directory(dir.Path / "refuse");
  fs::create_directory(dir.Path / "none");
  TSmtpServer offers(dir.Path / "offer"), refuses(dir.Path / "refuse", {.Tls = "refuse"}),
      lacks(dir.Path / "none", {.Tls = "none"});
  struct TCase {
    const char* Name;
    const TSmtpServer& Server;
    const char* Host;
    bool TrustCert;
    bool Ok;
    const char* Error;
  } cases[] = {
      {"trusted", offers, "localhost", true, true, ""},
      {"certificate for another host", offers, "127.0.0.1", true, false, "Mail server 127.0.0.1"},
      {"self-signed, not in the system's store", offers, "localhost", false, false, "Mail server localhost"},
      {"454 to STARTTLS", refuses, "localhost", true, false, "does not take mail encrypted"},
      {"STARTTLS not offered", lacks, "localhost", true, false, "does not take mail encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpOptions options = c.Server.Options();
    if (!c.TrustCert) options.CaFile.clear();
    std::vector<TSendStep> steps;
    std::string error;
    std::size_t before = c.Server.Messages().size();
    bool ok = SendBySmtp(
        SampleMail(), c.Host, options, [&](TSendStep s) { steps.push_back(s); }, &error);
    EXPECT_EQ(ok, c.Ok) << error;
    EXPECT_EQ(c.Server.Messages().size(), before + (c.Ok ? 1 : 0));
    if (c.Ok) {
      EXPECT_NE(std::find(steps.begin(), steps.end(), TSendStep::Authenticate), steps.end());
      EXPECT_EQ(Line(c.Server.Messages().back() / "envelope.txt", 2), "tls");
      EXPECT_EQ(ReadFile(c.Server.Messages().back() / "part-screenshot.png"), Screenshot());
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      EXPECT_EQ(std::find(steps.begin(), steps.end(), TSendStep::SendMail), steps.end());
    }
  }
  // Nothing but the greeting's answer and the bid for TLS where it failed.
  for (const TSmtpServer* server : {&refuses, &lacks}) {
    std::string commands = server->Commands();
    EXPECT_NE(commands.find("EHLO\n"), std::string::npos) << commands;
    for (const char* verb : {"MAIL", "RCPT", "DATA"})
      EXPECT_EQ(commands.find(verb), std::string::npos) << commands;
  }
}

// A listening socket that never accepts: the connection is made by the
// kernel, and the server's greeting never comes.
TEST(MailSmtp, SilentServerFailsWithinTheTimeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // Each bound alone ends the wait: the greeting belongs to the connection.
  struct TCase {
    long Connect, Response, Total;
  } cases[] = {{2, 60, 60}, {60, 60, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Connect) + " " + std::to_string(c.Response) + " " +
                 std::to_string(c.Total));
    TSmtpOptions options;
    options.Port = ntohs(address.sin_port);
    options.ConnectSeconds = c.Connect;
    options.ResponseSeconds = c.Response;
    options.TotalSeconds = c.Total;
    auto start = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(SendBySmtp(SampleMail(), "127.0.0.1", options, nullptr, &error));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_NE(error.find("Mail server 127.0.0.1"), std::string::npos) << error;
  }
  // Three such servers in a row share the route's bound: the third is not
  // tried (each alone would take two seconds).
  TRoutes routes;
  routes.MailClient = routes.MailLink = false;
  routes.Smtp.Port = ntohs(address.sin_port);
  routes.Smtp.ConnectSeconds = 2;
  routes.SmtpRouteSeconds = 5;
  routes.LookUp = [](const std::string&, std::string*) {
    return std::vector<TMxHost>{{10, "127.0.0.1"}, {20, "127.0.0.1"}, {30, "127.0.0.1"}};
  };
  auto start = std::chrono::steady_clock::now();
  TSendResult result = SendMail(SampleMail(), routes, nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.Ok);
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  EXPECT_LT(took, std::chrono::milliseconds(5200));
  ASSERT_EQ(result.Failures.size(), 3u);
  EXPECT_NE(result.Failures[2].find("were not tried"), std::string::npos) << result.Failures[2];
  // A look-up that takes the whole bound leaves no server tried.
  routes.SmtpRouteSeconds = 1;
  routes.LookUp = [](const std::string&, std::string*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return std::vector<TMxHost>{{10, "127.0.0.1"}};
  };
  result = SendMail(SampleMail(), routes, nullptr);
  EXPECT_EQ(result.Failures,
            std::vector<std::string>{"The mail servers of quorvik.test were not tried: sending to "
                                     "quorvik.test's mail servers took 1 seconds already."});
  ::close(fd);
}

// A server that stops reading after DATA: with a big attachment the upload
// stalls once the socket buffers are full, with a small mail the reply to
// its end never comes. Either ends at its bound (libcurl averages the speed
// over a few seconds, so a stalled upload takes that much longer), or about
// a second after Cancel, with nothing delivered.
TEST(MailSmtp, AStallInTheMiddleOfTheDataEndsAtItsBoundOrAtCancel) {
  using Clock = std::chrono::steady_clock;
  TTempDir dir;
  TSmtpServer server(dir.Path, {.StallData = true});
  struct TCase {
    const char* Name;
    bool Big;
    long ResponseSeconds, LowSpeedSeconds;
    bool Cancel;
    int MaxSeconds;  // from the start, when not cancelled
  } cases[] = {
      // a failed send does not wait again for the answer to QUIT
      {"no reply to the end of the data", false, 3, 60, false, 5},
      // libcurl's speed is its average over the last five seconds: a stall
      // after a fast start is seen some seconds late (8 s here, more under
      // the sanitizers), still far from the 60 s of a reply's wait.
      {"the upload stalls", true, 60, 2, false, 20},
      {"cancelled while the reply is awaited", false, 60, 60, true, 0},
      {"cancelled while the upload stalls", true, 60, 60, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSmtpOptions options = server.Options();
    options.ResponseSeconds = c.ResponseSeconds;
    options.LowSpeedSeconds = c.LowSpeedSeconds;
    std::atomic<bool> cancel = false, inData = false;
    options.Cancel = &cancel;
    TMail mail = SampleMail();
    // Far more than the connection's buffers, and within the server's
    // size limit (32 MiB encoded), which it checks at MAIL FROM.
    if (c.Big) mail.Attachments.push_back({"big.bin", std::string(16 << 20, 'x'), ""});
    Clock::time_point cancelledAt{};
    std::thread canceller([&] {
      if (!c.Cancel) return;
      for (int i = 0; i < 3000 && !inData; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancelledAt = Clock::now();
      cancel = true;
    });
    std::string error;
    auto start = Clock::now();
    bool ok = SendBySmtp(
        mail, "localhost", options, [&](TSendStep s) { inData = inData || s == TSendStep::SendAttachments; },
        &error);
    auto end = Clock::now();
    canceller.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(inData);
    if (c.Cancel) {
      EXPECT_EQ(error, "Sending was cancelled.");
      EXPECT_LT(end - cancelledAt, std::chrono::milliseconds(2000));
    } else {
      EXPECT_NE(error.find("Mail server localhost: "), std::string::npos) << error;
      EXPECT_GE(end - start, std::chrono::milliseconds(1500));
      EXPECT_LT(end - start, std::chrono::seconds(c.MaxSeconds));
    }
  }
  EXPECT_TRUE(server.Messages().empty());
}

// ---- MX records

// A DNS answer to an MX query for "quorvik.test" (RFC 1035, 4.1), records
// given as (type, rdata); names in rdata are written out or compressed.
std::string Answer(const std::vector<std::pair<int, std::string>>& records) {
  std::string m = std::string("\x12\x34\x81\x80\x00\x01", 6);
  m += static_cast<char>(records.size() >> 8);
  m += static_cast<char>(records.size() & 255);
  m += std::string("\0\0\0\0", 4);
  m += std::string("\x07quorvik\x04test\0\0\x0f\0\x01", 18);  // the question, at offset 12
  for (const auto& [type, data] : records) {
    m += std::string("\xc0\x0c\0", 3) + static_cast<char>(type) + std::string("\0\x01\0\0\x0e\x10", 6);
    m += static_cast<char>(data.size() >> 8);
    m += static_cast<char>(data.size() & 255);
    m += data;
  }
  return m;
}

std::string Mx(int preference, const std::string& name) {
  return std::string(1, static_cast<char>(preference >> 8)) + static_cast<char>(preference & 255) + name;
}

TEST(MailMx, ParsesByPreference) {
  const std::string mx1("\x03mx1\xc0\x0c", 6), mx2("\x03mx2\xc0\x0c", 6), mx3("\x03mx3\xc0\x0c", 6);
  const std::string full(
      "\x04mail\x07"
      "example\x04test\0",
      19);
  struct TCase {
    const char* Name;
    std::string Message;
    std::vector<std::string> Hosts;
  } cases[] = {
      {"sorted",
       Answer({{15, Mx(20, mx1)}, {15, Mx(10, mx2)}, {15, Mx(30, mx3)}}),
       {"mx2.quorvik.test", "mx1.quorvik.test", "mx3.quorvik.test"}},
      {"ties in answer order",
       Answer({{15, Mx(10, mx3)}, {15, Mx(5, full)}, {15, Mx(10, mx1)}}),
       {"mail.example.test", "mx3.quorvik.test", "mx1.quorvik.test"}},
      {"other records skipped",
       Answer({{5, std::string("\x03x\xc0\x0c", 4)}, {15, Mx(1, mx1)}}),
       {"mx1.quorvik.test"}},
      {"null MX left out", Answer({{15, Mx(0, std::string(1, '\0'))}}), {}},
      {"high preference",
       Answer({{15, Mx(65535, mx1)}, {15, Mx(256, mx2)}}),
       {"mx2.quorvik.test", "mx1.quorvik.test"}},
      {"no answer", Answer({}), {}},
      {"damaged after the first", {}, {"mx1.quorvik.test"}},  // the message below
      {"header only", Answer({}).substr(0, 11), {}},
      // a name pointing past the message's end
      {"bad pointer", Answer({{15, Mx(10, std::string("\xc0\xff", 2))}, {15, Mx(20, mx2)}}), {}},
  };
  // The damaged answer: the first record whole, the second cut.
  cases[6].Message = Answer({{15, Mx(10, mx1)}, {15, Mx(20, mx2)}});
  cases[6].Message.resize(cases[6].Message.size() - 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto hosts = ParseMxAnswer(reinterpret_cast<const unsigned char*>(c.Message.data()),
                               static_cast<int>(c.Message.size()));
    std::vector<std::string> names;
    for (const auto& h : hosts) names.push_back(h.Host);
    EXPECT_EQ(names, c.Hosts);
  }
}

// dnsmasq on a free port with a few records, asked through the resolver.
TEST(MailMx, LooksUpThroughTheNameServer) {
  TTempDir dir;
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  TProcess dnsmasq(
      {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
       "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + std::to_string(port),
       "--pid-file=" + (dir.Path / "pid").string(), "--user=" + std::string(::getuid() ? "" : "root"),
       "--mx-host=quorvik.test,mx2.quorvik.test,20", "--mx-host=quorvik.test,mx1.quorvik.test,10",
       "--host-record=nomx.test,192.0.2.7", "--local=/test/"});
  std::string server = "127.0.0.1:" + std::to_string(port);
  // Ready once it answers.
  std::vector<TMxHost> hosts;
  std::string error;
  for (int i = 0; i < 50 && hosts.empty(); ++i) {
    hosts = LookUpMailServers("quorvik.test", &error, server);
    if (hosts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(hosts.size(), 2u) << error;
  EXPECT_EQ(hosts[0].Host, "mx1.quorvik.test");
  EXPECT_EQ(hosts[0].Preference, 10);
  EXPECT_EQ(hosts[1].Host, "mx2.quorvik.test");
  // No MX: the domain itself.
  hosts = LookUpMailServers("nomx.test", &error, server);
  ASSERT_EQ(hosts.size(), 1u) << error;
  EXPECT_EQ(hosts[0].Host, "nomx.test");
  error.clear();
  EXPECT_TRUE(LookUpMailServers("absent.test", &error, server).empty());
  EXPECT_NE(error.find("absent.test does not exist"), std::string::npos) << error;
}

// ---- xdg-email and xdg-open

// Stand-ins first on PATH: each records its arguments (NUL-separated) and
// copies of the files given to --attach, then exits with a chosen status.
class MailDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(FDir.Path / "bin");
    fs::create_directory(FDir.Path / "record");
    fs::create_directory(FDir.Path / "runtime");
    ::chmod((FDir.Path / "runtime").c_str(), 0700);
  }
  void StandIn(const std::string& name, int status) {
    std::string record = (FDir.Path / "record").string();
    WriteFile(FDir.Path / "bin" / name,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                  record + "/" + name +
                  ".argv'\n"
                  "prev=\n"
                  "for a in \"$@\"; do\n"
                  "  if [ \"$prev\" = --attach ]; then /bin/cp \"$a\" '" +
                  record +
                  "'/\"copy-${a##*/}\"; fi\n"
                  "  prev=$a\n"
                  "done\n"
                  "exit " +
                  std::to_string(status) + "\n",
              fs::perms::owner_all);
  }
  std::vector<std::string> Args(const std::string& name) {
    std::vector<std::string> args;
    std::string all = ReadFile(FDir.Path / "record" / (name + ".argv"));
    for (std::size_t at = 0; at < all.size();) {
      std::size_t end = all.find('\0', at);
      args.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return args;
  }
  // The attachment folders left in the runtime folder.
  std::vector<fs::path> MailFolders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(FDir.Path / "runtime"))
      if (entry.path().filename().string().starts_with("quorvik-mail-")) found.push_back(entry.path());
    return found;
  }
  TTempDir FDir;
  TScopedEnv FPath{"PATH", (FDir.Path / "bin").c_str()};
  TScopedEnv FRuntime{"XDG_RUNTIME_DIR", (FDir.Path / "runtime").c_str()};
};

TEST_F(MailDesktop, MailClientGetsTheMailAndItsAttachments) {
  StandIn("xdg-email", 0);
  TMail mail = SampleMail();
  mail.Subject = "bug report\n--attach /etc/passwd";
  std::string error;
  ASSERT_TRUE(SendByMailClient(mail, &error)) << error;
  auto args = Args("xdg-email");
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"--utf8", "--subject", mail.Subject, "--body", mail.Body}));
  EXPECT_EQ(args[5], "--attach");
  EXPECT_EQ(args[7], "--attach");
  EXPECT_EQ(args[9], "support@quorvik.test");
  fs::path report = args[6], screenshot = args[8];
  EXPECT_EQ(report.filename(), "bugreport.txt");
  EXPECT_EQ(screenshot.filename(), "screenshot.png");
  EXPECT_EQ(report.parent_path().parent_path(), FDir.Path / "runtime");
  EXPECT_EQ(fs::status(report.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ReadFile(FDir.Path / "record" / "copy-bugreport.txt"), mail.Attachments[0].Data);
  EXPECT_EQ(ReadFile(FDir.Path / "record" / "copy-screenshot.png"), Screenshot());
  // Kept for a client that reads them later.
  EXPECT_EQ(ReadFile(screenshot), Screenshot());
}

// A route that failed leaves no attachments behind.
TEST_F(MailDesktop, FailuresOfTheDesktopProgramsAreReported) {
  std::string error;
  EXPECT_FALSE(SendByMailClient(SampleMail(), &error));
  EXPECT_EQ(error, "xdg-email is not installed (it is part of xdg-utils).");
  EXPECT_FALSE(SendByMailLink(SampleMail(), &error));
  EXPECT_EQ(error, "xdg-open is not installed (it is part of xdg-utils).");
  StandIn("xdg-email", 3);
  StandIn("xdg-open", 4);
  EXPECT_FALSE(SendByMailClient(SampleMail(), &error));
  EXPECT_EQ(error, "xdg-email: no mail program or browser found (exit status 3).");
  EXPECT_FALSE(SendByMailLink(SampleMail(), &error));
  EXPECT_EQ(error, "xdg-open: the mail program failed (exit status 4).");
  // An attachment that cannot be written: a second file of the same name.
  TMail twice = SampleMail();
  twice.Attachments[1].Name = twice.Attachments[0].Name;
  EXPECT_FALSE(SendByMailClient(twice, &error));
  EXPECT_NE(error.find("Cannot write the attachment"), std::string::npos) << error;
  EXPECT_EQ(MailFolders(), std::vector<fs::path>{});
}

// A mail client still running when the wait ends (cancelled here) keeps its
// attachments until it ends; old folders of clients that took their mail go
// at the next clean-up, young ones and other files stay.
TEST_F(MailDesktop, AttachmentFoldersGoOnceTheClientIsDone) {
  StandIn("xdg-email", 0);
  std::string script = ReadFile(FDir.Path / "bin" / "xdg-email");
  WriteFile(FDir.Path / "bin" / "xdg-email", script.insert(script.rfind("exit"), "/bin/sleep 1\n"),
            fs::perms::owner_all);
  std::atomic<bool> cancel = true;
  std::string error;
  EXPECT_FALSE(SendByMailClient(SampleMail(), &error, &cancel));
  EXPECT_EQ(error, "Sending was cancelled.");
  ASSERT_EQ(MailFolders().size(), 1u);
  for (int i = 0; i < 100 && !MailFolders().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(MailFolders(), std::vector<fs::path>{});
  EXPECT_EQ(ReadFile(FDir.Path / "record" / "copy-screenshot.png"), Screenshot());

  const fs::path runtime = FDir.Path / "runtime";
  for (const char* name : {"quorvik-mail-old", "quorvik-mail-young", "other-old"}) {
    fs::create_directory(runtime / name);
    WriteFile(runtime / name / "bugreport.txt", "report");
  }
  fs::create_symlink(runtime / "other-old", runtime / "quorvik-mail-link");
  auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const char* name : {"quorvik-mail-old", "other-old"}) fs::last_write_time(runtime / name, twoDaysAgo);
  RemoveOldMailFolders();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other-old", "quorvik-mail-link", "quorvik-mail-young"}));
  EXPECT_EQ(ReadFile(runtime / "other-old" / "bugreport.txt"), "report");
}

TEST_F(MailDesktop, MailLinkOpensTheLink) {
  StandIn("xdg-open", 0);
  std::string error;
  ASSERT_TRUE(SendByMailLink(SampleMail(), &error)) << error;
  EXPECT_EQ(Args("xdg-open"), std::vector<std::string>{MailtoLink(SampleMail(), kMaxMailtoLength)});
}

TEST(MailLink, EncodesAndCuts) {
  TMail plain;
  plain.To = "support@quorvik.test";
  plain.Subject = "bug report";
  plain.Body = "a b\nc&d=e?f#g%";
  TMail withReport = plain;
  withReport.Body = "see below";
  withReport.Attachments = {{"bugreport.txt", "x\r\ny", "text/plain"},
                            {"screenshot.png", "PNG", "image/png"}};
  TMail utf8 = plain;
  utf8.Body =
      "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4";  // two-byte characters, six bytes encoded each
  TMail odd = plain;
  odd.To = "a+b/c@quorvik.test";
  TMail bad = plain;
  bad.To = "support@quorvik.test?cc=victim@else.test";
  const std::string head = "mailto:support@quorvik.test?subject=bug%20report&body=";
  const std::string mark = "%0D%0A%5B...%5D";
  // A body whose link is as long as a mail link may be, its last character
  // encoded; one character more, and the cut fills the link again.
  const std::string filling(kMaxMailtoLength - head.size() - 3, 'x');
  TMail full = plain;
  full.Body = filling + "&";
  TMail over = full;
  over.Body += "y";
  struct TCase {
    const char* Name;
    TMail Mail;
    std::size_t Max;
    std::string Link;
  } cases[] = {
      {"encoded", plain, 1000, head + "a%20b%0D%0Ac%26d%3De%3Ff%23g%25"},
      {"text attachment in the body", withReport, 1000, head + "see%20below%0D%0A%0D%0Ax%0D%0Ay"},
      {"exactly fits", plain, head.size() + 31, head + "a%20b%0D%0Ac%26d%3De%3Ff%23g%25"},
      {"line end not split", plain, head.size() + 10 + mark.size(), head + "a%20b" + mark},
      {"cut after a line end", plain, head.size() + 14 + mark.size(), head + "a%20b%0D%0Ac" + mark},
      {"character kept whole", utf8, head.size() + 17 + mark.size(), head + "%C3%A4%C3%A4" + mark},
      {"no room for any body", plain, head.size() + mark.size(), head + mark},
      {"too short for the mark", plain, head.size() + mark.size() - 1, ""},
      {"fills the link's limit", full, kMaxMailtoLength, head + filling + "%26"},
      {"one character over the limit", over, kMaxMailtoLength,
       head + std::string(kMaxMailtoLength - head.size() - mark.size(), 'x') + mark},
      {"address characters", odd, 1000,
       "mailto:a%2Bb%2Fc@quorvik.test?subject=bug%20report&body=" +
           std::string("a%20b%0D%0Ac%26d%3De%3Ff%23g%25")},
      {"not an address", bad, 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string link = MailtoLink(c.Mail, c.Max);
    EXPECT_EQ(link, c.Link);
    EXPECT_LE(link.size(), c.Max);
  }
}

// The one rule for addresses, with what is said of each that breaks it.
TEST(MailAddress, PlainAddrSpecOnly) {
  struct TCase {
    std::string Address;
    std::string Problem;  // a part of it; empty: a good address
  } cases[] = {
      {"a@b.test", ""},
      {"first.last+tag@mail-1.example.test", ""},
      {"x!#$%&'*/=?^_`{|}~-@b.test", ""},
      {std::string(64, 'a') + "@b.test", ""},
      {"a@" + std::string(63, 'b') + ".test", ""},
      {"a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
           std::string(60, 'e'),
       ""},  // 254 characters
      {"", "No e-mail address"},
      {"@b.test", "nothing before the @"},
      {"a@", "no domain after the @"},
      {"a", "lacks the @"},
      {"a@localhost", "has no dot"},
      {"a@b@c.test", "more than one @"},
      {"a b@c.test", "holds a space"},
      {"<a@b.test>", "angle bracket"},
      {"Ada <a@b.test>", "angle bracket"},
      {"a@b.test, c@d.test", "holds a space"},
      {"a@b.test\r\n", "line break"},
      {"a@b\r\nRCPT TO:<c@d>", "line break"},
      {"a\x7f@b.test", "control character"},
      {"\xc3\xa4@b.test", "outside plain ASCII"},
      {".a@b.test", "begins or ends with a dot"},
      {"a..b@c.test", "begins or ends with a dot"},
      {"a.@b.test", "begins or ends with a dot"},
      {"\"a\"@b.test", "may not hold: \""},
      {"a,b@c.test", "may not hold: ,"},
      {"a@-b.test", "no domain name"},
      {"a@b-.test", "no domain name"},
      {"a@b..test", "no domain name"},
      {"a@b.test.", "no domain name"},
      {"a@[127.0.0.1]", "no domain name"},
      {"a@b_c.test", "no domain name"},
      {"a@" + std::string(64, 'b') + ".test", "no domain name"},
      {std::string(65, 'a') + "@b.test", "longer than 64"},
      {"a@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd') + "." +
           std::string(61, 'e'),
       "longer than 254"},
      {std::string(10000, 'a') + "@b.test", "longer than 254"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address.substr(0, 80));
    std::string problem = AddressProblem(c.Address);
    EXPECT_EQ(IsPlainAddress(c.Address), c.Problem.empty());
    if (c.Problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
    }
  }
}

// ---- the choice of route

TEST_F(MailDesktop, SendMailTakesTheNextRouteAndCollectsFailures) {
  TTempDir mailDir;
  for (const char* name : {"good", "refuse", "none"}) fs::create_directory(mailDir.Path / name);
  TSmtpServer server(mailDir.Path / "good");
  // On the same port at other loopback addresses: one refuses TLS, one does not offer it.
  TSmtpServer refuses(mailDir.Path / "refuse", {.Tls = "refuse", .Host = "127.0.0.2", .Port = server.Port()});
  TSmtpServer lacks(mailDir.Path / "none", {.Tls = "none", .Host = "127.0.0.3", .Port = server.Port()});
  StandIn("xdg-email", 4);
  StandIn("xdg-open", 0);
  TRoutes routes;
  routes.Smtp = server.Options();
  // Nothing listens on the first one's port, the next two will not take
  // the mail encrypted, the last takes it.
  routes.LookUp = [](const std::string& domain, std::string*) {
    EXPECT_EQ(domain, "quorvik.test");
    return std::vector<TMxHost>{
        {10, "nowhere.invalid"}, {20, "127.0.0.2"}, {20, "127.0.0.3"}, {30, "localhost"}};
  };
  std::vector<TSendStep> steps;
  TSendResult result = SendMail(SampleMail(), routes, [&](TSendStep s) { steps.push_back(s); });
  EXPECT_TRUE(result.Ok);
  EXPECT_EQ(result.Route, "SMTP server localhost");
  ASSERT_EQ(result.Failures.size(), 3u);
  EXPECT_NE(result.Failures[0].find("nowhere.invalid"), std::string::npos) << result.Failures[0];
  for (int i : {1, 2}) {
    EXPECT_NE(result.Failures[i].find("Mail server 127.0.0." + std::to_string(i + 1) +
                                      ": it does not take mail encrypted"),
              std::string::npos)
        << result.Failures[i];
  }
  EXPECT_EQ(steps.front(), TSendStep::LookUpServer);
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(refuses.Messages().size() + lacks.Messages().size(), 0u);

  // No server: the mail client fails, the link works.
  routes.LookUp = [](const std::string& domain, std::string* error) {
    *error = "The mail domain " + domain + " does not exist.";
    return std::vector<TMxHost>{};
  };
  result = SendMail(SampleMail(), routes, nullptr);
  EXPECT_TRUE(result.Ok);
  EXPECT_EQ(result.Route, "mail link");
  EXPECT_EQ(result.Failures,
            (std::vector<std::string>{"The mail domain quorvik.test does not exist.",
                                      "xdg-email: the mail program failed (exit status 4)."}));
  EXPECT_EQ(Args("xdg-open").size(), 1u);

  // Only the routes allowed, and a failure when all fail.
  StandIn("xdg-open", 3);
  routes.SmtpServer = false;
  routes.MailClient = false;
  result = SendMail(SampleMail(), routes, nullptr);
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Route, "");
  EXPECT_EQ(result.Failures,
            std::vector<std::string>{"xdg-open: no mail program or browser found (exit status 3)."});
  EXPECT_EQ(server.Messages().size(), 1u);
}

// The Date header in the zone of the moment, whatever side of a year's end
// the zone puts it on (POSIX zone strings: no zone files needed).
TEST(MailDate, NamesTheLocalTimeAndTheZonesOffset) {
  const struct {
    const char* Zone;
    long Time;
    const char* Header;
  } cases[] = {
      {"UTC0", 1767223800, "Wed, 31 Dec 2025 23:30:00 +0000"},
      {"KIRT-14", 1767223800, "Thu, 01 Jan 2026 13:30:00 +1400"},
      {"IST-5:30", 1767223800, "Thu, 01 Jan 2026 05:00:00 +0530"},
      {"NST3:30", 1767223800, "Wed, 31 Dec 2025 20:00:00 -0330"},
      {"EST5", 1767227400, "Wed, 31 Dec 2025 19:30:00 -0500"},
  };
  for (const auto& c : cases) {
    TScopedEnv zone("TZ", c.Zone);
    ::tzset();
    EXPECT_EQ(mail_detail::DateHeader(c.Time), c.Header) << c.Zone;
  }
  ::tzset();
}

}  // namespace
}  // namespace crashreport

// The system's mail routes on Windows, under Wine: the mail interface through
// a stand-in mapi32.dll beside this program (mapi_standin.cpp, taken over
// Wine's own by WINEDLLOVERRIDES), and the mailto: link through the shell,
// which Wine hands to the desktop's xdg-email: mail_session.sh puts one of
// its own first on the path that records what it is given in the file
// QUORVIK_OPENED names.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/file_bytes.h"
#include "classlib/windows.h"
#include "crashreport/mail.h"

namespace {

namespace fs = std::filesystem;
using crashreport::SendMail;
using crashreport::TMail;
using crashreport::TMxHost;
using crashreport::TRoutes;
using crashreport::TSendResult;

// A Unix path as this program sees it (Wine's drive Z: is /).
fs::path FromUnix(const char* variable) {
  const char* path = std::getenv(variable);
  return path ? fs::path(std::string("Z:") + path).make_preferred() : fs::path();
}

class MailWin : public ::testing::Test {
 protected:
  void SetUp() override {
    Opened = FromUnix("QUORVIK_OPENED");
    ASSERT_FALSE(Opened.empty()) << "run under mail_session.sh";
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    Folder = fs::path(temp) / ("mail_win_test." + std::to_string(GetCurrentProcessId()) + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Folder);
    Record = Folder / "record.txt";
    SetEnvironmentVariableW(L"QUORVIK_MAPI_RECORD", Record.c_str());
    SetEnvironmentVariableW(L"QUORVIK_MAPI_RESULT", nullptr);
    std::error_code ignored;
    fs::remove(Opened, ignored);
    Mail.To = "support@example.org";
    Mail.Subject = "Bug report: Fehler \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC";
    Mail.Body = "The report and a screenshot are attached.\n.\nLast line \xC3\xA9t\xC3\xA9";
    Mail.Attachments = {
        {"bugreport.txt", "report line\n.\nexception class    : EAccessViolation\n", "text/plain"},
        {"screenshot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "\xff\x00", "image/png"}};
    Routes.SmtpServer = false;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  // The link to subject the shell handed to the desktop (the file may also
  // hold a link an earlier case's shell handed on late), or what the file
  // holds after ten seconds.
  std::string OpenedLink(const std::string& subject) {
    const std::string wanted = "?subject=" + subject;
    std::string all;
    for (int i = 0; i < 200; ++i, Sleep(50)) {
      all = ReadAll(Opened);
      for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
        end = std::min(all.find('\n', at), all.size());
        std::string line = all.substr(at, end - at);
        if (line.find(wanted) != std::string::npos) return line;
      }
    }
    return all;
  }

  fs::path Opened, Folder, Record;
  TMail Mail;
  TRoutes Routes;
};

// With the mail server refusing the connection, the mail interface gets
// the recipient, the subject and body as they are (not in the system's code
// page), and both attachments, byte for byte, under their names.
TEST_F(MailWin, TheMailInterfaceTakesTheMailWithBothAttachments) {
  // A port that takes no connection: bound, and not listening.
  WSADATA winsock;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  SOCKET closed = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
  Routes.SmtpServer = true;
  Routes.Smtp.Port = ntohs(address.sin_port);
  Routes.LookUp = [](const std::string&, std::string*) { return std::vector<TMxHost>{{10, "127.0.0.1"}}; };
  TSendResult result = SendMail(Mail, Routes, {});
  closesocket(closed);
  WSACleanup();
  ASSERT_TRUE(result.Ok) << (result.Failures.empty() ? "" : result.Failures.front());
  EXPECT_EQ(result.Route, "mail client");
  ASSERT_EQ(result.Failures.size(), 1u);
  EXPECT_EQ(result.Failures[0].rfind("Mail server 127.0.0.1: it could not be reached (", 0), 0u)
      << result.Failures[0];
  const std::string record = ReadAll(Record);
  EXPECT_NE(record.find("call MAPISendMailW flags "), std::string::npos) << record;
  EXPECT_NE(record.find("\nto support@example.org|SMTP:support@example.org\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\nsubject " + Mail.Subject + "\n"), std::string::npos) << record;
  const std::string body = "The report and a screenshot are attached.\r\n.\r\nLast line \xC3\xA9t\xC3\xA9";
  EXPECT_NE(record.find("\nbody " + std::to_string(body.size()) + "\n" + body + "\n"), std::string::npos)
      << record;
  EXPECT_NE(record.find("\nfile bugreport.txt|"), std::string::npos) << record;
  EXPECT_NE(record.find("\nfile screenshot.png|"), std::string::npos) << record;
  EXPECT_EQ(ReadAll(Record.wstring() + L".1"), Mail.Attachments[0].Data);
  EXPECT_EQ(ReadAll(Record.wstring() + L".2"), Mail.Attachments[1].Data);
  EXPECT_FALSE(fs::exists(Opened)) << "a link was opened as well";
}

// The mail program refuses: the attachments' folder goes, and the mail goes
// as a mailto: link that reaches the desktop.
TEST_F(MailWin, ARefusedMailGoesAsALinkAndItsAttachmentsAreRemoved) {
  SetEnvironmentVariableW(L"QUORVIK_MAPI_RESULT", L"2");
  TSendResult result = SendMail(Mail, Routes, {});
  ASSERT_TRUE(result.Ok) << (result.Failures.empty() ? "" : result.Failures.front());
  EXPECT_EQ(result.Route, "mail link");
  ASSERT_EQ(result.Failures.size(), 1u);
  EXPECT_EQ(result.Failures[0],
            "The mail program did not take the mail: the mail program failed (MAPI error 2).");
  const std::string record = ReadAll(Record);
  const std::size_t file = record.find("\nfile bugreport.txt|");
  ASSERT_NE(file, std::string::npos) << record;
  const std::string path = record.substr(file + 20, record.find('\n', file + 1) - file - 20);
  EXPECT_FALSE(fs::exists(fs::path(classlib::Wide(path)).parent_path())) << path;
  const std::string link = OpenedLink("Bug%20report%3A%20Fehler%20%C3%A4");
  EXPECT_EQ(link.rfind("mailto:support@example.org?subject=Bug%20report%3A%20Fehler%20%C3%A4", 0), 0u)
      << link;
  EXPECT_NE(link.find("&body=The%20report"), std::string::npos) << link;
  EXPECT_NE(link.find("exception%20class"), std::string::npos)
      << "the report's text belongs in the body: " << link;
}

// What no route may take: an address that is no address is sent nowhere;
// line breaks in the subject stay inside the link, encoded.
TEST_F(MailWin, HostileFieldsReachNoRouteAsTheyAre) {
  Mail.To = std::string(10000, 'a') + "@example.org";
  TSendResult refused = SendMail(Mail, Routes, {});
  EXPECT_FALSE(refused.Ok);
  EXPECT_FALSE(fs::exists(Record)) << "the mail interface was called";
  EXPECT_FALSE(fs::exists(Opened)) << "a link was opened";

  Mail.To = "support@example.org";
  Mail.Subject = "Crash\r\nBcc: victim@example.com";
  Routes.MailClient = false;
  TSendResult sent = SendMail(Mail, Routes, {});
  ASSERT_TRUE(sent.Ok);
  const std::string link = OpenedLink("Crash%0D%0ABcc%3A%20victim%40example.com");
  EXPECT_EQ(
      link.rfind("mailto:support@example.org?subject=Crash%0D%0ABcc%3A%20victim%40example.com&body=", 0), 0u)
      << link;
  EXPECT_EQ(link.find_first_of("\r\n"), std::string::npos) << link;
}

}  // namespace

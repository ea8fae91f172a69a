// The report file and the seal on Windows, under wine64: the rules shared
// with Linux (report_file_rules_test.cpp), and what is Windows' own: the
// LockFileEx lock between processes, the fallback to the local application
// data folder, and paths past MAX_PATH with names outside ASCII. The test
// program is also its own second process (--hold-lock, --append).
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../crashreport/reportfile/report_file_fixture.h"
#include "classlib/windows.h"
#include "crashreport/report_file.h"
#include "crashreport/seal.h"
#include "crashreport/system_win_p.h"

namespace {

using classlib::Wide;
using crashreport::AppendReport;
using crashreport::ReadReports;
using Clock = std::chrono::steady_clock;

// This program, started again with args; its standard output is a pipe
// that Line reads. Ended (killed) when it goes.
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&FRead, &write, &inherit, 0)) return;
    SetHandleInformation(FRead, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    for (const auto& arg : args) line += L" \"" + Wide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &FProcess);
    CloseHandle(write);
  }
  ~TChild() {
    if (FProcess.hProcess) {
      TerminateProcess(FProcess.hProcess, 9);
      WaitForSingleObject(FProcess.hProcess, 10000);
      CloseHandle(FProcess.hProcess);
      CloseHandle(FProcess.hThread);
    }
    if (FRead) CloseHandle(FRead);
  }
  // The first line the child writes ("" when it ends first).
  std::string Line() {
    std::string line;
    char c;
    DWORD n = 0;
    while (ReadFile(FRead, &c, 1, &n, nullptr) && n == 1 && c != '\n')
      if (c != '\r') line += c;
    return line;
  }
  // Its exit status, once it ended (within 120 s), or -1.
  int Status() {
    DWORD status = 0;
    if (!FProcess.hProcess || WaitForSingleObject(FProcess.hProcess, 120000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(FProcess.hProcess, &status))
      return -1;
    return static_cast<int>(status);
  }

 private:
  HANDLE FRead = nullptr;
  PROCESS_INFORMATION FProcess{};
};

// Sets LOCALAPPDATA for the test's length (the fallback place's base).
class TLocalAppData {
 public:
  explicit TLocalAppData(const std::string& value) {
    if (const wchar_t* old = _wgetenv(L"LOCALAPPDATA")) FOld = old;
    _wputenv_s(L"LOCALAPPDATA", Wide(value).c_str());
  }
  ~TLocalAppData() { _wputenv_s(L"LOCALAPPDATA", FOld.c_str()); }

 private:
  std::wstring FOld;
};

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Removes the folder at path (in the extended form) and all it holds:
// the standard library's remove_all gives up on paths past MAX_PATH.
void RemoveAll(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveAll(path + L"\\" + name);
      else
        DeleteFileW((path + L"\\" + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

class ReportFileWin : public ReportFileTest {
 protected:
  // Folders past MAX_PATH go only in the extended form.
  void TearDown() override { RemoveAll(L"\\\\?\\" + Wide(Backslashed(Dir))); }
};

TEST_F(ReportFileWin, ALockHeldByAnotherProcessIsWaitedForBoundedlyThenTheFallbackTakesTheReport) {
  TLocalAppData local(Dir + "/local");
  TChild holder({"--hold-lock", Path});
  ASSERT_EQ(holder.Line(), "locked");

  auto start = Clock::now();
  auto result = AppendReport(Path, "report\n", 100000);
  auto waited = Clock::now() - start;
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Error.find("cannot save the bug report to " + Path +
                              ": lock: the file is locked by another process"),
            std::string::npos)
      << result.Error;
  EXPECT_GE(waited, std::chrono::milliseconds(crashreport::kReportLockWaitMs - 100));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // The holder may read meanwhile: the lock is not on the content.
  EXPECT_EQ(FileText(Path), "");

  auto saved = crashreport::SaveReport(Path, "report\n", 100000);
  ASSERT_TRUE(saved.Ok) << saved.Error;
  const std::string fallback = crashreport::FallbackReportPath("bugreport.txt");
  EXPECT_EQ(fallback, Dir + "/local\\Quorvik\\bugreport.txt");
  EXPECT_EQ(saved.Path, fallback);
  EXPECT_EQ(ReadReports(fallback), std::vector<std::string>{"report\n"});

  int fd = crashreport::OpenReportForAppend(Path.c_str(), 200);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
}

TEST_F(ReportFileWin, TwoProcessesAppendingAtOnceBothLandWhole) {
  // A small limit makes the writers rewrite the file under each other too:
  // a new file moved over the one the other holds open.
  for (std::size_t limit : {std::size_t(1) << 20, std::size_t(6000)}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(FsPath(Path));
    constexpr int kEach = 40;
    {
      TChild a({"--append", Path, "0", std::to_string(kEach), std::to_string(limit)});
      TChild b({"--append", Path, "1000", std::to_string(kEach), std::to_string(limit)});
      EXPECT_EQ(a.Status(), 0);
      EXPECT_EQ(b.Status(), 0);
    }
    ExpectBothWritersLanded(limit, kEach);
  }
}

// A program folder that takes no files (Program Files; here a folder of
// /proc, which refuses new files even to root) sends the report to the
// local application data folder, made on the way, and the result names it.
TEST_F(ReportFileWin, AFolderThatTakesNoFilesGivesTheFallback) {
  TLocalAppData local(Dir + "/local");
  const std::string fallback = Dir + "/local\\Quorvik\\bugreport.txt";
  std::ofstream(FsPath(Dir + "/plain")) << "x";
  for (const std::string& exeDir : {std::string("Z:\\proc\\self"), Dir + "/missing", Dir + "/plain"}) {
    SCOPED_TRACE(exeDir);
    EXPECT_EQ(crashreport::ChooseReportPath("bugreport.txt", exeDir), fallback);
    auto saved = crashreport::SaveReport(exeDir + "\\bugreport.txt", "report\n", 100000);
    ASSERT_TRUE(saved.Ok) << saved.Error;
    EXPECT_EQ(saved.Path, fallback);
  }
  EXPECT_EQ(ReadReports(fallback).size(), 3u);
  EXPECT_EQ(crashreport::ChooseReportPath("bugreport.txt", Dir), Dir + "\\bugreport.txt");
  EXPECT_FALSE(std::filesystem::exists(FsPath(Dir + "/bugreport.txt"))) << "choosing must not leave a file";
  // No fallback folder (a file in its place): both reasons, the first place's first.
  TLocalAppData blocked(Dir + "/plain");
  auto saved = crashreport::SaveReport("Z:\\proc\\self\\bugreport.txt", "report\n", 100000);
  EXPECT_FALSE(saved.Ok);
  EXPECT_EQ(saved.Error.rfind("cannot save the bug report to Z:\\proc\\self\\bugreport.txt: open: ", 0), 0u)
      << saved.Error;
  EXPECT_NE(saved.Error.find("; cannot save the bug report to " + Dir + "/plain\\Quorvik: create folder: "),
            std::string::npos)
      << saved.Error;
}

// A folder far past MAX_PATH, with names outside ASCII: appends, the
// rewrites of the trim (a new file moved over the old), the read back, the
// look for a crash's report, the seal.
TEST_F(ReportFileWin, ALongPathWithNamesOutsideAsciiWorks) {
  const std::string name = "Fehlerberichte-отчёты-報告-ñ";
  std::string dir = Dir;
  while (dir.size() < 400) {
    dir += "/" + name;
    const std::wstring extended = L"\\\\?\\" + Wide(Backslashed(dir));
    ASSERT_TRUE(CreateDirectoryW(extended.c_str(), nullptr)) << GetLastError();
  }
  const std::string path = crashreport::ChooseReportPath("bugreport.txt", dir);
  ASSERT_EQ(path, dir + "\\bugreport.txt");
  for (int n = 0; n < 4; ++n) {
    auto result = AppendReport(path, Report(n, 300), 1000);
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.TrimError, "");
  }
  EXPECT_EQ(ReadReports(path), (std::vector<std::string>{Report(2, 300), Report(3, 300)}));
  // Where it is, seen by the system itself.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(
      GetFileAttributesExW((L"\\\\?\\" + Wide(Backslashed(path))).c_str(), GetFileExInfoStandard, &data));
  EXPECT_LE(data.nFileSizeLow, 1000u);

  crashreport::TReportFileMark mark = crashreport::MarkReportFile(path.c_str());
  EXPECT_TRUE(mark.Exists);
  const std::string crash = "crash id           : 5-1\n";
  ASSERT_TRUE(AppendReport(path, "a crash\n" + crash, 100000).Ok);
  EXPECT_TRUE(crashreport::HoldsCrashReport(path.c_str(), "5-1", mark));
  EXPECT_FALSE(crashreport::HoldsCrashReport(path.c_str(), "5-2", mark));
  EXPECT_EQ(crashreport::AmendReport(path, "a crash\n" + crash, "amended\n", 100000), "");
  EXPECT_EQ(ReadReports(path).back(), "amended\n");
  int fd = crashreport::OpenReportForAppend(path.c_str(), 200);
  EXPECT_GE(fd, 0);
  if (fd >= 0) _close(fd);

  // The seal, read and written through the same kind of path.
  const std::string program = dir + "/program.exe";
  std::ofstream(FsPath(program), std::ios::binary) << Report(7, 5000);
  EXPECT_EQ(crashreport::CheckSeal(program), crashreport::TSealState::NotSealed);
  std::string error;
  ASSERT_TRUE(crashreport::SealFile(program, &error)) << error;
  EXPECT_EQ(crashreport::CheckSeal(program), crashreport::TSealState::Ok);
  ASSERT_TRUE(crashreport::SealFile(program, &error)) << error;  // again: the trailer replaced
  EXPECT_EQ(crashreport::CheckSeal(program), crashreport::TSealState::Ok);
  {
    std::fstream file(FsPath(program), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(2000);
    file.put('!');
  }
  EXPECT_EQ(crashreport::CheckSeal(program), crashreport::TSealState::Corrupt);
  EXPECT_EQ(crashreport::CheckSeal(dir + "/missing.exe"), crashreport::TSealState::Unreadable);
}

// Wine takes paths past MAX_PATH in the plain form too, where Windows
// does not: what the system calls are given is checked here.
// LOCALAPPDATA that is no full path (empty, relative, a drive alone or a
// drive's current folder) is passed over for the system's folder: the
// fallback is never a path relative to wherever the program runs.
// The running program's file may be open elsewhere, for writing too (an
// updater, a virus scanner): its check shares every access and reads it
// all the same, and sees what was written through the other handle.
TEST_F(ReportFileWin, TheSealIsCheckedWhileAnotherHandleWritesTheFile) {
  const std::string path = Dir + "/sealed.exe";
  {
    std::ofstream out(FsPath(path), std::ios::binary);
    out << std::string(100000, 'p');
  }
  std::string error;
  ASSERT_TRUE(crashreport::SealFile(path, &error)) << error;
  HANDLE writer =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(crashreport::CheckSeal(path), crashreport::TSealState::Ok);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "q", 1, &written, nullptr) && written == 1);
  FlushFileBuffers(writer);
  EXPECT_EQ(crashreport::CheckSeal(path), crashreport::TSealState::Corrupt);
  CloseHandle(writer);
}

TEST(FallbackReportPath, IsAFullPathWhateverLocalAppDataSays) {
  for (const char* value : {"", "relative\\dir", "C:", "C:relative", ".\\"}) {
    SCOPED_TRACE(value);
    TLocalAppData local(value);
    const std::string path = crashreport::FallbackReportPath("bugreport.txt");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.size() > 3 && ((path[1] == ':' && path[2] == '\\') || path.rfind("\\\\", 0) == 0))
        << path;
    EXPECT_NE(path.find("\\Quorvik\\bugreport.txt"), std::string::npos) << path;
  }
}

TEST(SystemPath, LongFullPathsTakeTheExtendedForm) {
  const std::string name(100, 'n');
  const std::string longTail = name + "/" + name + "/" + name;
  const std::wstring wideTail = Wide(name + "\\" + name + "\\" + name);
  const struct {
    const char* What;
    std::string Path;
    std::wstring Expected;
  } cases[] = {
      {"short", "C:/a/b.txt", L"C:/a/b.txt"},
      {"long, with '/' and '..'", "C:/x/../" + longTail, L"\\\\?\\C:\\" + wideTail},
      {"long, on a share", "\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + wideTail},
      {"long, extended already", "\\\\?\\C:\\" + name + name + name,
       L"\\\\?\\C:\\" + Wide(name + name + name)},
      {"long, relative", longTail, Wide(longTail)},
      {"outside ASCII", "C:/отчёт/報告.txt", L"C:/\u043e\u0442\u0447\u0451\u0442/\u5831\u544a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(crashreport::detail::SystemPath(c.Path), c.Expected);
  }
  EXPECT_EQ(crashreport::detail::PathFromSystem(L"\\\\?\\UNC\\server\\share\\a"), "\\\\server\\share\\a");
  EXPECT_EQ(crashreport::detail::PathFromSystem(L"\\\\?\\C:\\a"), "C:\\a");
}

// The second process's parts.
int HoldLock(const std::string& path) {
  int fd = crashreport::OpenReportForAppend(path.c_str(), 5000);
  if (fd < 0) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  Sleep(30000);
  return 0;
}

int Append(const std::string& path, int first, int count, std::size_t limit) {
  for (int i = 0; i < count; ++i) {
    auto result = AppendReport(path, Report(first + i, 150 + i * 3), limit);
    if (!result.Ok || !result.TrimError.empty()) {
      std::fprintf(stderr, "%s%s\n", result.Error.c_str(), result.TrimError.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-lock") return HoldLock(argv[2]);
  if (argc == 6 && std::string(argv[1]) == "--append")
    return Append(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

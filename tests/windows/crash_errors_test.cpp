// Every kind of error in a program with the crash reporter, under Wine on a
// private Xvfb: crash_errors.exe raises it from an event handler or outside
// one; this test reads the box that comes up from outside (title, text,
// buttons), answers it with a real click (x_input.h), and checks what the
// program did then and what it left in its report file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/clipbrd.h"
#include "classlib/units.h"
#include "classlib/windows.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "../support/file_bytes.h"
#include "indexed_png_check.h"
#include "png_pixels.h"
#include "x_input.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PumpUntil;
using testsupport::TXInput;

std::string Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return classlib::Narrow(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[128]{};
  GetClassNameW(window, name, 128);
  return classlib::Narrow(name);
}

// A box of one of pids: a visible top-level window other than the
// program's main window ("Error test...").
struct TBox {
  HWND Window = nullptr;
  std::string Title;
  std::string Text;  // the texts of its labels, a line each
  std::vector<std::pair<std::string, HWND>> Buttons;
};

TBox FindBox(const std::vector<DWORD>& pids) {
  struct TSearch {
    const std::vector<DWORD>& Pids;
    HWND Found = nullptr;
  } search{pids};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (std::find(s->Pids.begin(), s->Pids.end(), owner) == s->Pids.end() || !IsWindowVisible(window) ||
            Text(window).rfind("Error test", 0) == 0)
          return TRUE;
        s->Found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  TBox box;
  if (!search.Found) return box;
  box.Window = search.Found;
  box.Title = Text(search.Found);
  EnumChildWindows(
      search.Found,
      [](HWND child, LPARAM data) -> BOOL {
        auto* b = reinterpret_cast<TBox*>(data);
        if (!IsWindowVisible(child)) return TRUE;
        const std::string kind = ClassOf(child), text = Text(child);
        if (kind == "Button" && !text.empty())
          b->Buttons.emplace_back(text, child);
        else if (!text.empty())
          b->Text += text + "\n";
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box;
}

std::string Captions(const TBox& box) {
  std::string all;
  for (const auto& [caption, window] : box.Buttons) all += (all.empty() ? "" : "|") + caption;
  return all;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The processes started from program, other than skip.
std::vector<DWORD> ProcessesOf(const fs::path& program, DWORD skip) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == skip || _wcsicmp(entry.szExeFile, program.filename().c_str()) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    wchar_t path[MAX_PATH]{};
    DWORD size = MAX_PATH;
    if (process && QueryFullProcessImageNameW(process, 0, path, &size) &&
        fs::equivalent(fs::path(path), program))
      found.push_back(entry.th32ProcessID);
    if (process) CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

enum class TAfter { Continues, Ends, Restarts };

struct TCase {
  const char* Kind;
  const char* Where;
  std::vector<std::string> BoxText;  // each in the box's labels
  const char* Answer;                // the button clicked
  TAfter After;
  DWORD ExitCode;                        // when it Ends
  int Reports;                           // in the report file
  std::vector<std::string> ReportHolds;  // each in the report
  bool WithoutHelper = false;            // the crash helper removed first
  bool StallingHelper = false;           // in its place one that saves the report, then stalls
  bool WaitBox = false;                  // the waiting box shows while the report is made
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Kind << " " << c.Where; }

// The test program in a folder of its own, with its crash helper.
class ErrorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TXInput::Folder().empty()) << "run under x_input_session.sh, which serves real X input";
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path here = fs::path(self).parent_path();
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    // A folder named outside any code page: the program, its helper and its
    // report file must all find it.
    Folder = fs::path(temp) / (L"crash_errors.Pr\u00fcfung.\u65e5\u672c." +
                               std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++Cases));
    fs::create_directories(Folder);
    Program = Folder / "crash_errors.exe";
    fs::copy_file(here / "crash_errors.exe", Program);
    fs::copy_file(here / "quorvik-crashhelper.exe", Folder / "quorvik-crashhelper.exe");
    // A report on the clipboard must be this case's.
    ASSERT_TRUE(classlib::SetClipboardText("")) << "the clipboard cannot be taken";
    ASSERT_EQ(classlib::ClipboardText(), "");
    // The fallback report file, should the folder take none.
    _wputenv_s(L"LOCALAPPDATA", Folder.wstring().c_str());
  }
  void TearDown() override {
    for (const fs::path& left : {Program, Folder / "quorvik-crashhelper.exe"})
      for (DWORD pid : ProcessesOf(left, 0)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process) continue;
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

 public:
  PROCESS_INFORMATION Start(const char* kind, const char* where) {
    std::wstring command =
        L"\"" + Program.wstring() + L"\" " + classlib::Wide(kind) + L" " + classlib::Wide(where);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(Program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               Folder.c_str(), &startup, &process));
    return process;
  }

  static inline int Cases = 0;
  fs::path Folder, Program;
};

class CrashErrors : public ErrorProgram, public ::testing::WithParamInterface<TCase> {};

// Whether a window has the title, in any process.
bool WindowTitled(const std::string& title) {
  struct TSearch {
    const std::string& Title;
    bool Found = false;
  } search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        s->Found = s->Found || Text(window) == s->Title;
        return !s->Found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

TEST_P(CrashErrors, TheBoxSaysWhatHappenedAndItsAnswerIsDone) {
  const TCase& c = GetParam();
  if (c.WithoutHelper) fs::remove(Folder / "quorvik-crashhelper.exe");
  if (c.StallingHelper) {
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::copy_file(fs::path(self).parent_path() / "stalling_helper.exe", Folder / "quorvik-crashhelper.exe",
                  fs::copy_options::overwrite_existing);
  }
  PROCESS_INFORMATION process = Start(c.Kind, c.Where);
  ASSERT_TRUE(process.hProcess);
  TBox box;
  bool waited = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        waited = waited || WindowTitled("Information");
        // A fatal error's box is the crash helper's.
        std::vector<DWORD> pids = ProcessesOf(Folder / "quorvik-crashhelper.exe", 0);
        pids.push_back(process.dwProcessId);
        box = FindBox(pids);
        return box.Window && !box.Buttons.empty();
      },
      60000))
      << "no box from the program";
  EXPECT_EQ(box.Title, "crash_errors");
  if (c.WaitBox) {
    EXPECT_TRUE(waited) << "no waiting box while the report was made";
  }
  if (std::string(c.Answer).find(" application") != std::string::npos) {
    EXPECT_EQ(Captions(box),
              "mail bug report|show bug report|continue application|restart application|close application");
  }
  // AutoClip: the report is on the clipboard by the time the box shows.
  if (c.Reports == 1 && !c.WithoutHelper && !c.StallingHelper) {
    EXPECT_NE(classlib::ClipboardText().find("\nexception class    : "), std::string::npos)
        << "no report on the clipboard";
  }
  for (const std::string& text : c.BoxText)
    EXPECT_NE(box.Text.find(text), std::string::npos) << "'" << text << "' not in the box: " << box.Text;
  HWND answer = nullptr;
  for (const auto& [caption, window] : box.Buttons)
    if (caption == c.Answer) answer = window;
  ASSERT_TRUE(answer) << "no button " << c.Answer << " among " << Captions(box);
  ASSERT_TRUE(TXInput::WaitShown(box.Title));
  ASSERT_TRUE(TXInput::Click(answer));

  switch (c.After) {
    case TAfter::Continues: {
      // The window keeps working: its timer renames it.
      EXPECT_TRUE(PumpUntil([] { return WindowTitled("Error test: continued"); }, 20000))
          << "the program did not go on after " << c.Answer;
      EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);
      break;
    }
    case TAfter::Ends: {
      ASSERT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0) << "the program did not end";
      DWORD status = 0;
      GetExitCodeProcess(process.hProcess, &status);
      EXPECT_EQ(status, c.ExitCode);
      break;
    }
    case TAfter::Restarts: {
      EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0) << "the program did not end";
      EXPECT_TRUE(PumpUntil([&] { return !ProcessesOf(Program, process.dwProcessId).empty(); }, 20000))
          << "no new process of the program";
      // With the arguments the program had.
      const std::string once = std::string(c.Kind) + " " + c.Where + "\n";
      EXPECT_TRUE(PumpUntil([&] { return ReadAll(Folder / "starts.txt") == once + once; }, 20000))
          << ReadAll(Folder / "starts.txt");
      break;
    }
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const std::string report = ReadAll(Folder / "bugreport.txt");
  EXPECT_EQ(Count(report, "======== bug report begin, "), c.Reports) << report;
  EXPECT_EQ(Count(report, "======== bug report end ========"), c.Reports) << report;
  for (const std::string& text : c.ReportHolds)
    EXPECT_NE(report.find(text), std::string::npos) << "'" << text << "' not in the report:\n" << report;
}

// clang-format off
// What every report the helper makes from outside holds: the threads, the
// failing one's registers, stack and code, and the three added sections.
std::vector<std::string> Whole(std::vector<std::string> holds) {
  for (const char* section : {"\nthreads (", "\nregisters of the failing thread:\n",
                              "\nstack of the failing thread:\n", "\ndisassembly of the failing code:\n",
                              "\nmodules:\n", "\nprocesses:\n", "\nhardware:\n"})
    holds.emplace_back(section);
  return holds;
}

const char* const kExceptMsg = "An error occurred in the application.";

const TCase kCases[] = {
    // Errors in an event handler: the exception box with a report saved, and
    // its answers; EDBEditError's rule shows a message box and no report.
    {"cpp", "handler", {kExceptMsg}, "continue application", TAfter::Continues, 0, 1,
     Whole({"runtime_error", "The test's runtime error.", "ThrowRuntimeError", "crash_errors.cpp:"})},
    {"cpp", "handler", {kExceptMsg}, "close application", TAfter::Ends, 1, 1, {"runtime_error"}},
    {"dbedit", "handler", {"Invalid input value."}, "&OK", TAfter::Continues, 0, 0, {}},
    {"av", "handler", {kExceptMsg}, "continue application", TAfter::Continues, 0, 1,
     Whole({"EAccessViolation", "Write of address 0", "WriteThroughNull", "crash_errors.cpp:"})},
    {"av", "handler", {kExceptMsg}, "restart application", TAfter::Restarts, 0, 1, {"EAccessViolation"}},
    {"div", "handler", {kExceptMsg}, "continue application", TAfter::Continues, 0, 1,
     {"EDivByZero", "DivideByZero"}},
    {"illegal", "handler", {kExceptMsg}, "continue application", TAfter::Continues, 0, 1,
     {"EIllegalInstruction", "Illegal instruction at address", "IllegalInstruction"}},
    {"privileged", "handler", {kExceptMsg}, "continue application", TAfter::Continues, 0, 1,
     {"EIllegalInstruction", "Privileged instruction at address", "PrivilegedInstruction"}},
    // Fatal errors: a whole report made from outside, the box, the end.
    {"av", "outside", {"cannot continue"}, "close application", TAfter::Ends, EXCEPTION_ACCESS_VIOLATION, 1,
     Whole({"WriteThroughNull", "crash_errors.cpp:"})},
    {"overflow", "handler", {"cannot continue"}, "close application", TAfter::Ends, EXCEPTION_STACK_OVERFLOW, 1,
     Whole({"Recurse"})},
    {"overflow", "outside", {"cannot continue"}, "restart application", TAfter::Restarts, 0, 1,
     Whole({"Recurse"})},
    {"terminate", "outside", {"std::terminate"}, "close application", TAfter::Ends, 0x40000015, 1,
     Whole({"std::terminate", "TerminateNow"})},
    {"abort", "outside", {"cannot continue"}, "close application", TAfter::Ends, 0x40000015, 1,
     Whole({"EAbort", "AbortNow"})},
    {"cpp", "outside", {"std::terminate"}, "close application", TAfter::Ends,
     0x40000015, 1, Whole({"The test's runtime error.", "ThrowRuntimeError"})},
    {"thread", "handler", {"cannot continue"}, "close application", TAfter::Ends, EXCEPTION_ACCESS_VIOLATION, 1,
     Whole({"WriteThroughNull", ", main thread", ", failing"})},
    // The way from a fault in a handler to the reporter hangs: the watchdog
    // reports it as a fatal error, with the fault's stack.
    {"hang", "handler", {"cannot continue", "hung while handling an error"}, "close application", TAfter::Ends,
     EXCEPTION_ACCESS_VIOLATION, 1, Whole({"hung while handling an error in an event handler", "WriteThroughNull"})},
    // A report that takes a while (30 threads to read): the waiting box
    // first (PlWaitBox).
    {"crowd", "outside", {"cannot continue"}, "close application", TAfter::Ends, EXCEPTION_ACCESS_VIOLATION, 1,
     Whole({"WriteThroughNull"}), false, false, true},
    // Without its helper the program reports what it knows itself, in the
    // system's message box.
    {"av", "outside", {"could not make the report (it could not be started)"}, "OK", TAfter::Ends, EXCEPTION_ACCESS_VIOLATION, 1,
     {"could not save a report (it could not be started)", "exception code     : 0xc0000005", "(failing)"}, true},
    // A helper that saved the report and then stalls is ended after its
    // bound: the report it saved is the only one, and the box comes all the
    // same.
    {"av", "outside", {"did not answer in time", "bug report was saved to"}, "OK", TAfter::Ends,
     EXCEPTION_ACCESS_VIOLATION, 1, {"the stand-in helper's report"}, false, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Kinds, CrashErrors, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = std::string(info.param.Kind) + "_" + info.param.Where + "_";
  for (char c : std::string(info.param.Answer))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name + (info.param.WithoutHelper ? "_withouthelper" : "") +
         (info.param.StallingHelper ? "_stallinghelper" : "");
});

// The visible child windows of window of the class, in their order.
std::vector<HWND> ChildrenOf(HWND window, const std::string& kind) {
  struct TSearch {
    const std::string& Kind;
    std::vector<HWND> Found;
  } search{kind, {}};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        if (IsWindowVisible(child) && ClassOf(child) == s->Kind) s->Found.push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// The first visible top-level window of process pid that matches, or null.
HWND WindowOf(DWORD pid, const std::function<bool(HWND)>& matches) {
  struct TSearch {
    DWORD Pid;
    const std::function<bool(HWND)>& Matches;
    HWND Found = nullptr;
  } search{pid, matches};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->Pid && IsWindowVisible(window) && s->Matches(window)) s->Found = window;
        return !s->Found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

HWND WindowOf(DWORD pid, const std::string& title) {
  return WindowOf(pid, [&title](HWND window) { return Text(window) == title; });
}

// Whether a visible window of process pid shows text in a label.
bool ShowsText(DWORD pid, const std::string& text) {
  return WindowOf(pid, [&text](HWND window) {
    for (HWND label : ChildrenOf(window, "Static"))
      if (Text(label) == text) return true;
    return false;
  });
}

HWND ButtonOf(HWND window, const std::string& caption) {
  for (HWND button : ChildrenOf(window, "Button"))
    if (Text(button) == caption) return button;
  return nullptr;
}

// "mail bug report" in the box of an error in a handler, with real input
// through the Send Assistant's pages: the mail reaches the mail program (the
// stand-in mapi32.dll beside the program) with the report as it was saved,
// the contact and details added, and the screen as an 8-bit indexed PNG;
// the sending box says where the mail went.
// One page of the Send Assistant: its title, and what is typed into its
// edits in their order (null: left as it is; "\n" in a text: the Return key).
struct TPage {
  const char* Title;
  std::vector<const char*> Typed;
  // What more is done on the page before Continue, given the program's
  // process id and the page.
  std::function<void(DWORD, HWND)> Then = nullptr;
};

// Starts the program with an error in an event handler, answers its box
// with "mail bug report", and walks the Send Assistant's pages with real
// input, pressing Continue on each; the program's process id.
DWORD MailFromTheBox(ErrorProgram& test, const std::vector<TPage>& pages) {
  PROCESS_INFORMATION process = test.Start("cpp", "handler");
  EXPECT_TRUE(process.hProcess);
  const DWORD pid = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  HWND box = nullptr, page = nullptr;
  EXPECT_TRUE(PumpUntil(
      [&] { return (box = WindowOf(pid, "crash_errors")) && ButtonOf(box, "mail bug report"); }, 60000));
  EXPECT_TRUE(TXInput::WaitShown("crash_errors"));
  if (!box || !TXInput::Click(ButtonOf(box, "mail bug report"))) {
    ADD_FAILURE() << "no box with \"mail bug report\"";
    return pid;
  }
  for (const auto& p : pages) {
    SCOPED_TRACE(p.Title);
    if (!PumpUntil([&] { return (page = WindowOf(pid, p.Title)) != nullptr; }, 20000) ||
        !TXInput::WaitShown(p.Title)) {
      ADD_FAILURE() << "the page did not come";
      return pid;
    }
    std::vector<HWND> edits = ChildrenOf(page, "Edit");
    EXPECT_GE(edits.size(), p.Typed.size());
    for (std::size_t i = 0; i < p.Typed.size() && i < edits.size(); ++i) {
      if (!p.Typed[i]) continue;
      // The page may still be settling where the system places it: the
      // pointer is taken to the edit again until Wine sees it there.
      EXPECT_TRUE(PumpUntil([&] { return TXInput::Click(edits[i]); }, 10000));
      std::string text = p.Typed[i];
      for (std::size_t at = 0, end; at <= text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        if (at > 0) {
          EXPECT_TRUE(TXInput::Run({"key", "Return"}));
        }
        if (end > at) {
          EXPECT_TRUE(TXInput::Type(text.substr(at, end - at)));
        }
      }
    }
    if (p.Then) p.Then(pid, page);
    if (::testing::Test::HasFatalFailure()) return pid;
    HWND next = ButtonOf(page, "Continue");
    EXPECT_TRUE(next);
    EXPECT_TRUE(PumpUntil([&] { return next && IsWindowEnabled(next) != 0; })) << "Continue stays disabled";
    EXPECT_TRUE(next && TXInput::Click(next));
  }
  return pid;
}

TEST_F(ErrorProgram, MailBugReportGoesThroughTheAssistantToTheMailProgram) {
  if (std::getenv("QUORVIK_SMTP")) GTEST_SKIP() << "the domain's mail servers are up: the mail goes to them";
  wchar_t self[MAX_PATH]{};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  fs::copy_file(fs::path(self).parent_path() / "mail" / "mapi32.dll", Folder / "mapi32.dll");
  const fs::path record = Folder / "record.txt";
  _wputenv_s(L"QUORVIK_MAPI_RECORD", record.c_str());
  // The stand-in over Wine's own, for this program alone (Wine reads the
  // override from the prefix's registry, not from a child's environment).
  const wchar_t* overrides = L"Software\\Wine\\AppDefaults\\crash_errors.exe\\DllOverrides";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, overrides, L"mapi32", REG_SZ, L"native", sizeof L"native"),
            ERROR_SUCCESS);
  const DWORD pid = MailFromTheBox(*this, {{"Contact Information", {nullptr, "ann@example.org"}},
                                           {"Error Details", {"It failed twice."}},
                                           {"Screenshot Configuration", {}}});
  ASSERT_FALSE(HasFailure());

  const std::string said = "The bug report is in a new mail to support@quorvik.example in your mail program.";
  EXPECT_TRUE(PumpUntil([&] { return ShowsText(pid, said); }, 30000))
      << "the sending box never said: " << said;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, overrides, L"mapi32");

  const std::string text = ReadAll(record);
  ASSERT_NE(text.find("\nfile bugreport.txt|"), std::string::npos) << text;
  ASSERT_NE(text.find("\nfile screenshot.png|"), std::string::npos) << text;
  // The report mailed is the one saved, which gained the contact and the
  // details.
  const std::string mailed = ReadAll(record.wstring() + L".1");
  EXPECT_NE(mailed.find("\ncontact email      : ann@example.org\n"), std::string::npos) << mailed;
  EXPECT_NE(mailed.find("\nerror details:\n It failed twice.\n"), std::string::npos) << mailed;
  const std::string saved = ReadAll(Folder / "bugreport.txt");
  EXPECT_EQ(Count(saved, "======== bug report begin, "), 1) << saved;
  EXPECT_NE(saved.find(mailed), std::string::npos) << "mailed:\n" << mailed << "\nsaved:\n" << saved;
  // The screen, 8-bit indexed.
  ExpectIndexedPng(ReadAll(record.wstring() + L".2"), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                   GetSystemMetrics(SM_CYVIRTUALSCREEN));
}

// As a user has it, in the network smtp_session.sh --servers makes: the
// mail goes straight to the support domain's preferred mail server over
// STARTTLS, with the report as saved and the screen; the other server gets
// nothing.
TEST_F(ErrorProgram, MailBugReportGoesToTheDomainsPreferredMailServer) {
  const char* session = std::getenv("QUORVIK_SMTP");
  if (!session) GTEST_SKIP() << "run under smtp_session.sh --servers";
  const fs::path servers = fs::path(std::string("Z:") + session).make_preferred();
  // In the screenshot editor, the middle of the program's window's client
  // area (screen pixels) is blacked out with a drag.
  RECT window{}, blacked{};
  double scale = 0;
  auto blackOut = [&](DWORD pid, HWND page) {
    HWND main = WindowOf(pid, [](HWND w) { return Text(w).rfind("Error test", 0) == 0; });
    ASSERT_TRUE(main);
    GetClientRect(main, &window);
    MapWindowPoints(main, nullptr, reinterpret_cast<POINT*>(&window), 2);
    const std::vector<HWND> preview = ChildrenOf(page, "classlib.image");
    ASSERT_EQ(preview.size(), 1u);
    ASSERT_TRUE(TXInput::Click(preview[0]));
    HWND editor = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (editor = WindowOf(pid, "Edit Screenshot")) != nullptr; }, 20000));
    ASSERT_TRUE(TXInput::WaitShown("Edit Screenshot"));
    const std::vector<HWND> picture = ChildrenOf(editor, "classlib.image");
    ASSERT_EQ(picture.size(), 1u);
    RECT shown{};
    GetClientRect(picture[0], &shown);
    POINT origin{0, 0};
    ClientToScreen(picture[0], &origin);
    scale = double(shown.right) / GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int w = window.right - window.left, h = window.bottom - window.top;
    blacked = {window.left + w / 4, window.top + h / 4, window.right - w / 4, window.bottom - h / 4};
    auto onPicture = [&](int x, int y) {
      return POINT{origin.x + static_cast<LONG>(std::lround(x * scale)),
                   origin.y + static_cast<LONG>(std::lround(y * scale))};
    };
    ASSERT_TRUE(
        TXInput::Drag(onPicture(blacked.left, blacked.top), onPicture(blacked.right, blacked.bottom)));
    ASSERT_TRUE(TXInput::Click(ButtonOf(editor, "OK")));
    // The page takes input again once the editor's modal run has ended,
    // its window hidden (which Wine without a window manager takes two
    // seconds for): then the program's thread answers messages again.
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(editor) && IsWindowEnabled(page); }, 20000));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(page, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &answer));
  };
  const auto started = std::chrono::steady_clock::now();
  const DWORD pid = MailFromTheBox(*this, {{"Contact Information", {"Ann Tester", "ann@example.org"}},
                                           {"Error Details", {"It failed twice.\n.\nand again"}},
                                           {"Screenshot Configuration", {}, blackOut}});
  ASSERT_FALSE(HasFailure());
  const auto continued = std::chrono::steady_clock::now();
  const fs::path message = servers / "best" / "001";
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(message); }, 30000))
      << "no mail at the preferred mail server";
  const auto received = std::chrono::steady_clock::now();
  const std::string said = "The bug report was sent to support@quorvik.example.";
  EXPECT_TRUE(PumpUntil([&] { return ShowsText(pid, said); }, 30000))
      << "the sending box never said: " << said;
  std::printf("from the last Continue to the mail at the server: %lld ms (the walk took %lld ms)\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(received - continued).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(continued - started).count()));
  EXPECT_TRUE(fs::is_empty(servers / "worse")) << "mail went to the worse mail server";

  EXPECT_EQ(ReadAll(message / "subject.txt"), "bug report");
  EXPECT_EQ(ReadAll(message / "from.txt"), "Ann Tester <ann@example.org>");
  std::string envelope = ReadAll(message / "envelope.txt");
  EXPECT_EQ(envelope, "ann@example.org\nsupport@quorvik.example\ntls\n");
  // The report mailed is the one saved, which gained the contact and the
  // details with their lone dot line.
  const std::string mailed = ReadAll(message / "part-bugreport.txt");
  EXPECT_NE(mailed.find("\ncontact name       : Ann Tester\n"), std::string::npos) << mailed;
  EXPECT_NE(mailed.find("\ncontact email      : ann@example.org\n"), std::string::npos) << mailed;
  EXPECT_NE(mailed.find("\nerror details:\n It failed twice.\n .\n and again\n"), std::string::npos)
      << mailed;
  const std::string saved = ReadAll(Folder / "bugreport.txt");
  EXPECT_EQ(Count(saved, "======== bug report begin, "), 1) << saved;
  EXPECT_NE(saved.find(mailed), std::string::npos) << "mailed:\n" << mailed << "\nsaved:\n" << saved;
  const std::string png = ReadAll(message / "part-screenshot.png");
  ExpectIndexedPng(png, GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
  // Black where the drag went, but for a margin that the editor's scale
  // rounds; the program's window above it is not (light, as the system
  // draws a form).
  std::optional<TPngPixels> screen = PngPixels(png);
  ASSERT_TRUE(screen);
  const int margin = static_cast<int>(std::ceil(1 / scale)) + 2;
  int lit = 0, area = 0, dark = 0, above = 0;
  for (int y = blacked.top + margin; y < blacked.bottom - margin; ++y)
    for (int x = blacked.left + margin; x < blacked.right - margin; ++x, ++area) lit += screen->At(x, y) != 0;
  for (int y = window.top + 2; y < blacked.top - margin; ++y)
    for (int x = window.left + 2; x < window.right - 2; ++x, ++above) dark += screen->At(x, y) == 0;
  EXPECT_GT(area, 1000);
  EXPECT_EQ(lit, 0) << "of " << area << " pixels blacked out";
  EXPECT_LT(dark, above / 2) << "the window was black already";
}

// TraceProcess, called as a debugger would: a report of every thread, with
// the names they were given, saved without a box; the program runs on.
TEST_F(ErrorProgram, TraceProcessReportsEveryThreadAndTheProgramRunsOn) {
  PROCESS_INFORMATION process = Start("trace", "handler");
  ASSERT_TRUE(process.hProcess);
  EXPECT_TRUE(PumpUntil([] { return WindowTitled("Error test: continued"); }, 30000))
      << "the program did not run on, or its TraceProcess failed";
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(FindBox({process.dwProcessId}).Window) << "a box came up";
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::string report = ReadAll(Folder / "bugreport.txt");
  EXPECT_EQ(Count(report, "======== bug report begin, "), 1) << report;
  for (const char* text : {"TraceProcess: a report of the running process", "TraceThroughExport",
                           "\"sleeper\"", ", main thread", "\nmodules:\n", "\nprocesses:\n", "\nhardware:\n"})
    EXPECT_NE(report.find(text), std::string::npos) << "'" << text << "' not in the report:\n" << report;
  // The calling thread's stack ends with the thread's start.
  EXPECT_EQ(report.find("  ?  ??"), std::string::npos) << report;
}

}  // namespace

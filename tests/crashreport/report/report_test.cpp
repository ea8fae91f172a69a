// How a report writes frames and what its signature depends on.
#include "crashreport/report.h"

#include <gtest/gtest.h>

#include "classlib/resources.h"
#include "crashreport/record_report_p.h"
#include "crashreport/settings.h"

namespace {

using crashreport::TFrame;
using crashreport::TFrameStyle;

// Builds a frame in module "Quorvik" loaded at 0x555500000000, so each expected module offset is
// Pc minus that start; file, line and functionLine default to empty and zero for frames without
// line information.
TFrame Frame(std::uint64_t pc, std::string function, std::uint64_t offset, std::string file = {},
             int line = 0, int functionLine = 0) {
  TFrame f;
  f.Pc = pc;
  f.Module = "Quorvik";
  f.ModuleStart = 0x555500000000;
  f.Function = std::move(function);
  f.Offset = offset;
  f.File = std::move(file);
  f.Line = line;
  f.FunctionLine = functionLine;
  return f;
}

TEST(ReportFrames, RelativeAddressesAndLinesAsTheStyleSays) {
  TFrame inProgram = Frame(0x555500001234, "TForm1::Button1Click()", 0x1c, "uquorvik.cpp", 31, 27);
  TFrame noLines = Frame(0x555500002000, "main", 0x40);
  TFrame unknown = Frame(0x7f0000000010, "", 0);
  unknown.Module.clear();
  TFrame lineAboveFunction = Frame(0x555500003000, "f()", 4, "a.h", 3, 10);  // inlined from elsewhere
  // Each style is {relative addresses, relative lines}; with addresses off, neither the module
  // offset nor the function offset (+0x1c, +0x40) appears.
  struct {
    TFrameStyle style;
    const TFrame* frame;
    const char* line;
  } cases[] = {
      {{false, true},
       &inProgram,
       " #0  0x0000555500001234  Quorvik  TForm1::Button1Click()  uquorvik.cpp:31 [+4]\n"},
      {{false, false},
       &inProgram,
       " #0  0x0000555500001234  Quorvik  TForm1::Button1Click()  uquorvik.cpp:31\n"},
      {{true, true},
       &inProgram,
       " #0  0x0000555500001234  Quorvik+0x1234  TForm1::Button1Click()+0x1c  uquorvik.cpp:31 [+4]\n"},
      {{true, false}, &noLines, " #0  0x0000555500002000  Quorvik+0x2000  main+0x40\n"},
      {{false, true}, &noLines, " #0  0x0000555500002000  Quorvik  main\n"},
      {{true, true}, &unknown, " #0  0x00007f0000000010  ?  ??\n"},
      {{false, true}, &lineAboveFunction, " #0  0x0000555500003000  Quorvik  f()  a.h:3\n"},
  };
  // Each frame is formatted alone as a one-element list, so every expected line is numbered #0 and
  // ends in a newline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(crashreport::FormatFrames({*c.frame}, c.style), c.line);
  }
}

TEST(ReportFrames, TheNotationLineSaysWhatTheFramesShow) {
  // The notation must explain [+n] only when relative lines are on, and must say that offsets are
  // absent when relative addresses are off.
  EXPECT_NE(crashreport::Notation({false, true}).find("how many lines below the first line of its function"),
            std::string::npos);
  EXPECT_NE(crashreport::Notation({false, true}).find("no offsets into modules or functions"),
            std::string::npos);
  EXPECT_EQ(crashreport::Notation({false, false}).find("below the first line"), std::string::npos);
  EXPECT_NE(crashreport::Notation({true, false}).find("(module+0x...)"), std::string::npos);
}

TEST(ReportSignature, NamesOnlyTheClassAndTheTopFunctions) {
  // The signature names the first four of these five frames: __libc_start_main is left out, and
  // the unnamed third frame appears as "? in Quorvik".
  std::vector<TFrame> stack = {Frame(0x1000, "CrashNull()", 4, "a.cpp", 10, 9),
                               Frame(0x2000, "TForm1::Button1Click()", 8, "a.cpp", 20, 18),
                               Frame(0x3000, "", 12), Frame(0x4000, "main", 16),
                               Frame(0x5000, "__libc_start_main", 20)};
  std::string signature = crashreport::CrashSignature("EAccessViolation", stack);
  // The first 16 characters are skipped, so only the readable part after them is compared; the
  // header test below shows a 16-character prefix in that place.
  EXPECT_EQ(signature.substr(16),
            " (EAccessViolation at CrashNull() < TForm1::Button1Click() < ? in Quorvik < main)");

  // Loaded elsewhere (addresses and modules moved together), or built
  // again (other offsets into the module and the functions, other lines),
  // or a deeper stack: the same.
  std::vector<TFrame> loaded = stack, rebuilt = stack;
  // Pc and ModuleStart move by the same 0x10000, so every module offset stays as it was.
  for (TFrame& f : loaded) {
    f.Pc += 0x10000;
    f.ModuleStart += 0x10000;
  }
  // Each Pc moves by a different step (0x40, 0x80, ...) and Offset and Line change too, so module
  // and function offsets and lines all differ from the first stack.
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    rebuilt[i].Pc += 0x40 * (i + 1);
    rebuilt[i].Offset += 3;
    rebuilt[i].Line += 5;
  }
  // A sixth frame below the four that are named must not change the signature either.
  rebuilt.push_back(Frame(0x6000, "_start", 0));
  EXPECT_EQ(crashreport::CrashSignature("EAccessViolation", loaded), signature);
  EXPECT_EQ(crashreport::CrashSignature("EAccessViolation", rebuilt), signature);

  // Another class, another function near the top: another signature.
  EXPECT_NE(crashreport::CrashSignature("EDivByZero", stack), signature);
  // Only the second frame's function changes here, and that alone must change the signature; an
  // empty stack must differ as well.
  std::vector<TFrame> other = stack;
  other[1].Function = "TForm1::Button2Click()";
  EXPECT_NE(crashreport::CrashSignature("EAccessViolation", other), signature);
  EXPECT_NE(crashreport::CrashSignature("EAccessViolation", {}), signature);
}

TEST(ReportUserInput, ContactInTheHeaderDetailsAsASection) {
  // A three-line header: the contact lines must go in after user name and before executable.
  const std::string report =
      "date/time          : 2026-12-12 10:00:00 +0000\nuser name          : ann\nexecutable         : /q\n";
  struct {
    // Details become an "error details:" section at the end, with each line indented by one space;
    // a line holding only a dot is kept as it is.
    std::string name, email, details, want;
  } cases[] = {
      {"Ann Lee", "ann@example.org", "clicked\n.\nthen it failed",
       "date/time          : 2026-12-12 10:00:00 +0000\nuser name          : ann\n"
       "contact name       : Ann Lee\ncontact email      : ann@example.org\nexecutable         : /q\n"
       "\nerror details:\n clicked\n .\n then it failed\n"},
      // What a user types stays on its lines: no header of its own.
      {"Ann\r\nBcc: x@y", "", "a\r\nb\x01",
       "date/time          : 2026-12-12 10:00:00 +0000\nuser name          : ann\n"
       "contact name       : AnnBcc: x@y\nexecutable         : /q\n\nerror details:\n a\n b\n"},
      {"", "", "  \n", report},
  };
  // The third case has an empty name and email and blank details, and expects the report back
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crashreport::AddUserInput(report, c.name, c.email, c.details), c.want);
  }
}

// The options a report is made with, from the settings record, as they
// reach the crash helper through the crash record.
TEST(ReportOptions, EverySwitchGoesFromTheRecordToTheReport) {
  // The options as one line, so that a difference names the switch.
  auto text = [](const crashreport::TReportOptions& o) {
    // Plugins prints Modules, Processes and Hardware as three digits, so 010 means that only
    // Processes is on.
    return "ListThreads=" + std::to_string(o.ListThreads) + " CpuRegs=" + std::to_string(o.CpuRegs) +
           " StackDump=" + std::to_string(o.StackDump) + " ShowDisAsm=" + std::to_string(o.ShowDisAsm) +
           " LimitDisAsm=" + std::to_string(o.LimitDisAsm) +
           " FormatDisAsm=" + std::to_string(o.FormatDisAsm) +
           " ShowRelAddrs=" + std::to_string(o.Frames.RelativeAddresses) +
           " ShowRelLines=" + std::to_string(o.Frames.RelativeLines) +
           " Plugins=" + std::to_string(o.Modules) + std::to_string(o.Processes) +
           std::to_string(o.Hardware) + " PauseThreads=" + std::to_string(o.PauseThreads);
  };
  const struct {
    // Each line replaces the record's line for the same key; the empty list checks the embedded
    // record's defaults.
    std::vector<std::string> Lines;  // replacing the embedded record's
    const char* Options;
  } cases[] = {
      {{},
       "ListThreads=1 CpuRegs=1 StackDump=1 ShowDisAsm=1 LimitDisAsm=10 FormatDisAsm=0 ShowRelAddrs=0 "
       "ShowRelLines=1 Plugins=111 PauseThreads=1"},
      {{"ShowRelLines = false", "ShowRelAddrs = true"},
       "ListThreads=1 CpuRegs=1 StackDump=1 ShowDisAsm=1 LimitDisAsm=10 FormatDisAsm=0 ShowRelAddrs=1 "
       "ShowRelLines=0 Plugins=111 PauseThreads=1"},
      {{"ListThreads = false", "CpuRegs = false", "StackDump = false", "ShowDisAsm = false",
        "LimitDisAsm = 3", "FormatDisAsm = true", "Plugins = \"processes\"", "PauseThreads = false"},
       "ListThreads=0 CpuRegs=0 StackDump=0 ShowDisAsm=0 LimitDisAsm=3 FormatDisAsm=1 ShowRelAddrs=0 "
       "ShowRelLines=1 Plugins=010 PauseThreads=0"},
  };
  for (const auto& c : cases) {
    // Each case starts from the embedded settings record; value_or gives an empty record when the
    // resource is absent.
    std::string record(classlib::FindResource("TCRASHSETTINGS").value_or(""));
    for (const std::string& line : c.Lines) {
      // The key is the text before the line's first space, searched as newline + key + space. It
      // therefore matches only at the start of a line and never as a prefix: "ShowRelAddrs "
      // cannot match ShowRelLines.
      std::size_t at = record.find("\n" + line.substr(0, line.find(' ')) + " ");
      ASSERT_NE(at, std::string::npos) << line;
      // The replacement runs from just after that newline up to, but not including, the next one,
      // so every other line of the record stays as it was.
      record.replace(at + 1, record.find('\n', at + 1) - at - 1, line);
    }
    SCOPED_TRACE(c.Options);
    std::string error;
    auto settings = crashreport::ParseSettings(record, "record", &error);
    ASSERT_TRUE(settings) << error;
    crashreport::TReportOptions options = crashreport::ReportOptionsFrom(*settings);
    EXPECT_EQ(text(options), c.Options);
    // The options must survive being turned into switches and back, which is the form in which the
    // crash helper receives them.
    crashreport::TReportOptions passed =
        crashreport::detail::OptionsFrom(crashreport::detail::SwitchesFrom(options));
    EXPECT_EQ(text(passed), c.Options);
    // The report says how it gives lines, and gives them so.
    std::string report = crashreport::FormatReport({}, {}, passed);
    EXPECT_EQ(report.find("below the first line") != std::string::npos, passed.Frames.RelativeLines)
        << report;
  }
}

// Every line of a header with every field, and which lines go when their
// fields are empty.
TEST(ReportHeader, EveryFieldHasItsLine) {
  crashreport::TReportHeader full;
  full.DateTime = "2026-12-11 09:24:30 +0100";
  full.Computer = "box";
  full.User = "ann";
  full.System = "Linux 6.1.0 x86_64";
  full.Pid = 4321;
  full.CrashId = "4321-17";
  full.Executable = "/opt/quorvik/Quorvik";
  full.Version = "1.2.3.4";
  full.ErrorClass = "EAccessViolation";
  full.Message = "Access violation";
  // The expected line writes this address as 0x followed by 16 hex digits.
  full.Address = 0x401000;
  full.Thread = "main thread (tid 4321, Quorvik)";
  full.Handler = "Button1Click";
  full.Note = "the program cannot continue";
  full.Signature = "3f09c1a27b5d8e64 (EAccessViolation at f)";
  full.CollectedMs = 42;
  crashreport::TReportHeader bare = full;
  // These cleared fields and the -1 time drop the crash id, handler, note, crash signature and
  // report lines, while the empty version is shown as "unknown".
  bare.CrashId = bare.Version = bare.Handler = bare.Note = bare.Signature = "";
  bare.CollectedMs = -1;
  const std::string top =
      "date/time          : 2026-12-11 09:24:30 +0100\n"
      "computer name      : box\n"
      "user name          : ann\n"
      "operating system   : Linux 6.1.0 x86_64\n"
      "process id         : 4321\n";
  const std::string error =
      "exception class    : EAccessViolation\n"
      "exception message  : Access violation\n"
      "exception address  : 0x0000000000401000\n"
      "thread             : main thread (tid 4321, Quorvik)\n";
  const struct {
    const char* What;
    const crashreport::TReportHeader* Header;
    std::string Lines;
  } cases[] = {
      {"every field", &full,
       top +
           "crash id           : 4321-17\nexecutable         : /opt/quorvik/Quorvik\nversion            : "
           "1.2.3.4\n" +
           error +
           "handler            : Button1Click\nnote               : the program cannot continue\n"
           "crash signature    : 3f09c1a27b5d8e64 (EAccessViolation at f)\n"
           "report             : collected in 42 ms\n"},
      {"the optional ones empty", &bare,
       top + "executable         : /opt/quorvik/Quorvik\nversion            : unknown\n" + error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string report = crashreport::FormatReport(*c.Header, {}, {});
    // Only the header is compared: everything from the notation line onward is cut off, and since
    // there are no frames the header ends where that line begins.
    EXPECT_EQ(report.substr(0, report.find("notation ")), c.Lines);
  }
}

}  // namespace

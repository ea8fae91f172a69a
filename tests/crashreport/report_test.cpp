// How a report writes frames and what its signature depends on.
#include "crashreport/report.h"

#include <gtest/gtest.h>

namespace {

using crashreport::TFrame;
using crashreport::TFrameStyle;

// Every frame lies in "Quorvik" at 0x555500000000, so a relative address is Pc minus that start,
// e.g. 0x555500002000 gives Quorvik+0x2000.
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
  // A line above its function's first line (3 against 10) gets no [+n].
  TFrame lineAboveFunction = Frame(0x555500003000, "f()", 4, "a.h", 3, 10);  // inlined from elsewhere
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
  // Each frame goes through FormatFrames alone, so every expected line begins " #0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(crashreport::FormatFrames({*c.frame}, c.style), c.line);
  }
}

TEST(ReportFrames, TheNotationLineSaysWhatTheFramesShow) {
  EXPECT_NE(crashreport::Notation({false, true}).find("how many lines below the first line of its function"),
            std::string::npos);
  EXPECT_NE(crashreport::Notation({false, true}).find("no offsets into modules or functions"),
            std::string::npos);
  // With relative lines off, the notation must not mention lines below a function's first line.
  EXPECT_EQ(crashreport::Notation({false, false}).find("below the first line"), std::string::npos);
  EXPECT_NE(crashreport::Notation({true, false}).find("(module+0x...)"), std::string::npos);
}

TEST(ReportSignature, NamesOnlyTheClassAndTheTopFunctions) {
  // Only the first four frames reach the signature; the nameless third frame is written as "? in
  // Quorvik".
  std::vector<TFrame> stack = {Frame(0x1000, "CrashNull()", 4, "a.cpp", 10, 9),
                               Frame(0x2000, "TForm1::Button1Click()", 8, "a.cpp", 20, 18),
                               Frame(0x3000, "", 12), Frame(0x4000, "main", 16),
                               Frame(0x5000, "__libc_start_main", 20)};
  std::string signature = crashreport::CrashSignature("EAccessViolation", stack);
  // The 16-character prefix is skipped so that only the readable part is checked.
  EXPECT_EQ(signature.substr(16),
            " (EAccessViolation at CrashNull() < TForm1::Button1Click() < ? in Quorvik < main)");

  // Loaded elsewhere (addresses and modules moved together), or built
  // again (other offsets into the module and the functions, other lines),
  // or a deeper stack: the same.
  std::vector<TFrame> loaded = stack, rebuilt = stack;
  // Shifting Pc and ModuleStart together keeps every module offset unchanged.
  for (TFrame& f : loaded) {
    f.Pc += 0x10000;
    f.ModuleStart += 0x10000;
  }
  // Here offsets and lines change per frame, and a deeper _start frame is added; neither may alter
  // the signature.
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    rebuilt[i].Pc += 0x40 * (i + 1);
    rebuilt[i].Offset += 3;
    rebuilt[i].Line += 5;
  }
  rebuilt.push_back(Frame(0x6000, "_start", 0));
  EXPECT_EQ(crashreport::CrashSignature("EAccessViolation", loaded), signature);
  EXPECT_EQ(crashreport::CrashSignature("EAccessViolation", rebuilt), signature);

  // Another class, another function near the top: another signature.
  EXPECT_NE(crashreport::CrashSignature("EDivByZero", stack), signature);
  std::vector<TFrame> other = stack;
  // Renaming only the second frame's function must give a different signature.
  other[1].Function = "TForm1::Button2Click()";
  EXPECT_NE(crashreport::CrashSignature("EAccessViolation", other), signature);
  EXPECT_NE(crashreport::CrashSignature("EAccessViolation", {}), signature);
}

TEST(ReportUserInput, ContactInTheHeaderDetailsAsASection) {
  // The contact lines belong between user name and executable.
  const std::string report =
      "date/time          : 2026-12-12 10:00:00 +0000\nuser name          : ann\nexecutable         : /q\n";
  struct {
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
  // The last case expects the report unchanged for empty contact fields and whitespace-only
  // details.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crashreport::AddUserInput(report, c.name, c.email, c.details), c.want);
  }
}

}  // namespace

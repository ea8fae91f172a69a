// The report a crashed process writes itself when its helper saved none,
// on both systems (Linux in process, Windows under wine64): framed as the
// report file's reader reads it, on the lock every writer takes, never
// through a link, and never a second report of a crash the helper saved.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../reportfile/report_file_fixture.h"
#include "crashreport/machine_text.h"
#include "crashreport/report.h"
#include "crashreport/report_file.h"
#include "held_report_lock.h"
#include "short_report_p.h"

namespace {

using crashreport::ReadReports;
using crashreport::detail::TCrashInfo;
using crashreport::detail::THelperResult;
using crashreport::detail::TShortReport;

TCrashInfo Crash(const char* id) {
  TCrashInfo info{};
  info.Pid = 4242;
  info.Tid = 4242;
  info.MainThread = 1;
  info.Signal = 11;
  crashreport::detail::CopyText(info.CrashId, sizeof info.CrashId, id);
  crashreport::detail::CopyText(info.Version, sizeof info.Version, "1.2.3.4");
  info.HaveException = 1;
  crashreport::detail::CopyText(info.ErrorClass, sizeof info.ErrorClass, "EAccessViolation");
  crashreport::detail::CopyText(info.Message, sizeof info.Message, "Access violation at address 0x1.");
  return info;
}

std::string IdLine(const char* id) { return std::string(crashreport::kCrashIdLabel) + id + "\n"; }

class ShortReport : public ReportFileTest {
 protected:
  void SetUp() override {
    ReportFileTest::SetUp();
    Fallback = Dir + "/state/Quorvik/bugreport.txt";
    Writer = std::make_unique<TShortReport>();
    Writer->Prepare(Path, Fallback, Dir + "/Quorvik");
    Writer->Mark();
  }
  std::string Fallback;
  std::unique_ptr<TShortReport> Writer;  // large: not on the stack
};

TEST_F(ShortReport, WritesOneFramedReportUnlessTheHelperSavedIt) {
  struct TCase {
    const char* What;
    THelperResult Helper;
    bool HelperWroteFirst;  // the helper's own report of this crash is in the file
    bool Written;           // the short report is added
    const char* Why;
  } cases[] = {
      {"the helper said it saved it", THelperResult::Saved, true, false, nullptr},
      {"it stalled after saving", THelperResult::Failed, true, false, nullptr},
      {"it stalled before saving", THelperResult::Failed, false, true, "(it did not answer in time)"},
      {"it could not save", THelperResult::NotSaved, false, true, "(it could not save it)"},
      {"it could not start", THelperResult::NotStarted, false, true, "(it could not be started)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(FsPath(Path));
    Writer->Mark();
    const std::string helperReport = "the helper's report\n" + IdLine("77-1");
    if (c.HelperWroteFirst) {
      ASSERT_TRUE(crashreport::AppendReport(Path, helperReport, 100000).Ok);
    }
    const auto outcome = Writer->SaveUnlessHelperDid(c.Helper, Crash("77-1"), nullptr);
    const char* to = outcome.SavedTo;
    EXPECT_EQ(outcome.Own, c.Written);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(std::string(to), Path);
    const std::vector<std::string> reports = ReadReports(Path);
    ASSERT_EQ(reports.size(), 1u) << FileText(Path);
    if (!c.Written) {
      EXPECT_EQ(reports[0], helperReport);
      continue;
    }
    // The reader takes the frame, and its text is the box's.
    EXPECT_EQ(reports[0], Writer->Text());
    for (std::string line :
         {std::string(c.Why), IdLine("77-1"), std::string("version            : 1.2.3.4\n"),
          std::string("exception class    : EAccessViolation\n"),
          std::string("executable         : ") + Dir + "/Quorvik\n"})
      EXPECT_NE(reports[0].find(line), std::string::npos) << line << "\n" << reports[0];
    // The check looks only at what came after the mark: an older report of
    // the same crash id does not count.
    Writer->Mark();
    EXPECT_EQ(Writer->HelperSavedTo("77-1"), nullptr);
  }
}

TEST_F(ShortReport, ALockedReportFileIsLeftAloneAndTheFallbackTakesTheReport) {
  THeldReportLock lock(Path);
  ASSERT_TRUE(lock.Held());
  const char* to = Writer->SaveUnlessHelperDid(THelperResult::Failed, Crash("77-2"), nullptr).SavedTo;
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(std::string(to), Fallback);
  EXPECT_EQ(FileText(Path), "");
  EXPECT_EQ(ReadReports(Fallback), std::vector<std::string>{Writer->Text()});
}

TEST_F(ShortReport, AReportTooLongForItsBufferIsCutAtAWholeLine) {
  // The program's path alone is longer than the report's room.
  Writer->Prepare(Path, Fallback, Dir + "/" + std::string(20000, 'x'));
  Writer->Mark();
  ASSERT_NE(Writer->SaveUnlessHelperDid(THelperResult::NotStarted, Crash("77-3"), nullptr).SavedTo, nullptr);
  const std::vector<std::string> reports = ReadReports(Path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].back(), '\n');
  EXPECT_EQ(reports[0], Writer->Text());
}

TEST_F(ShortReport, NeitherFileTakingTheReportSaysSo) {
  TShortReport writer;
  writer.Prepare(Dir + "/missing/bugreport.txt", "", Dir + "/Quorvik");
  writer.Mark();
  const auto outcome = writer.SaveUnlessHelperDid(THelperResult::Failed, Crash("77-4"), nullptr);
  EXPECT_EQ(outcome.SavedTo, nullptr);
  EXPECT_FALSE(outcome.Own);
}

TEST_F(ShortReport, SaysWhatTheFaultDidToWhichAddress) {
  struct {
    std::int32_t Access;
    const char* Line;
  } cases[] = {
      {crashreport::detail::kAccessRead, "read of address    : 0x10\n"},
      {crashreport::detail::kAccessWrite, "write of address   : 0x10\n"},
      {crashreport::detail::kAccessExecute, "executed address   : 0x10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TCrashInfo info = Crash("77-6");
    // A fault on memory, as each system's record has it.
#ifdef _WIN32
    info.Signal = static_cast<std::int32_t>(0xC0000005);
    info.Code = c.Access;
#else
    info.Signal = SIGSEGV;
    info.Code = SEGV_MAPERR;
#endif
    info.Access = c.Access;
    info.FaultAddress = 0x10;
    info.HaveRegs = 1;
    info.Regs[crashreport::kCpuPc] = 0x401000;
    Writer->Write(info, THelperResult::NotStarted, nullptr);
    const std::string text = Writer->Text();
    EXPECT_NE(text.find(c.Line), std::string::npos) << text;
    EXPECT_NE(text.find("exception address  : 0x401000\n"), std::string::npos) << text;
  }
  // Not a fault on memory: no such line.
  TCrashInfo info = Crash("77-7");
  info.Signal = 6;
  info.FaultAddress = 0x10;
  Writer->Write(info, THelperResult::NotStarted, nullptr);
  EXPECT_EQ(std::string(Writer->Text()).find(" of address "), std::string::npos) << Writer->Text();
}

#ifndef _WIN32
TEST_F(ShortReport, ALinkAtTheReportsNameIsNotFollowed) {
  const std::string target = Dir + "/elsewhere.txt";
  { std::ofstream(FsPath(target)) << "keep\n"; }
  std::filesystem::create_symlink(FsPath(target), FsPath(Path));
  const char* to = Writer->SaveUnlessHelperDid(THelperResult::NotStarted, Crash("77-5"), nullptr).SavedTo;
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(std::string(to), Fallback);
  EXPECT_EQ(FileText(target), "keep\n");
}
#endif

}  // namespace

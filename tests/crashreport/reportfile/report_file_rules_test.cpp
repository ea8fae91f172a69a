// The report file's rules, the same on both systems: the size limit, the
// recovery from damage, the amend and the look for a crash's report.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "crashreport/report_file.h"
#include "report_file_fixture.h"

namespace {

namespace fs = std::filesystem;
using crashreport::AppendReport;
using crashreport::FrameReport;
using crashreport::ParseReports;
using crashreport::ReadReports;

using ReportFileRules = ReportFileTest;

TEST_F(ReportFileRules, StaysWithinTheLimitDroppingOldestWholeReports) {
  constexpr std::size_t kLimit = 3000;
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    auto result = AppendReport(Path, Report(n, 200 + (n * 97) % 700), kLimit);
    ASSERT_TRUE(result.Ok) << result.Error;
    std::string content = Content();
    ASSERT_LE(content.size(), kLimit);
    // Nothing but whole entries in the file, newest last, in order.
    std::vector<std::string> reports = ParseReports(content);
    std::string reframed;
    for (const auto& r : reports) reframed += crashreport::FrameReport(r);
    ASSERT_EQ(reframed, content);
    ASSERT_EQ(reports.back(), Report(n, 200 + (n * 97) % 700));
    for (std::size_t i = 1; i < reports.size(); ++i)
      EXPECT_EQ(std::atoi(reports[i].c_str() + 7), std::atoi(reports[i - 1].c_str() + 7) + 1);
  }
}

TEST_F(ReportFileRules, ReportLargerThanTheLimitIsCutAndStandsAlone) {
  ASSERT_TRUE(AppendReport(Path, Report(1, 100), 2000).Ok);
  ASSERT_TRUE(AppendReport(Path, Report(2, 5000), 2000).Ok);
  EXPECT_LE(Content().size(), 2000u);
  auto reports = ReadReports(Path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("report 2\n", 0), 0u);
  EXPECT_NE(reports[0].find("[report cut here"), std::string::npos);
}

TEST_F(ReportFileRules, DamagedFileIsRecoveredFrom) {
  const std::string whole = crashreport::FrameReport("old report\n");
  const std::string half = crashreport::FrameReport("half report\n").substr(0, 50);
  // A damaged tail makes the next append rewrite the file with the whole
  // entries alone; a file that ends with a whole entry is appended to as it is.
  struct {
    const char* what;
    std::string content;
    std::vector<std::string> kept;
    bool damagedTail;
  } cases[] = {
      {"garbage only", "\x01\x02 not a report \xff\n", {}, true},
      {"half entry at the end", whole + half, {"old report\n"}, true},
      {"whole entry then garbage", whole + "garbage", {"old report\n"}, true},
      {"half entry before a whole one", half + whole, {"old report\n"}, false},
      {"length that lies",
       "======== bug report begin, 999 bytes ========\nx\n======== bug report end ========\n" + whole,
       {"old report\n"},
       false},
      {"junk before an entry on its line",
       "junk ======== bug report begin, 2 bytes ========\nx\n======== bug report end ========\n",
       {"x\n"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.content);
    EXPECT_EQ(ReadReports(Path), c.kept);
    // Appending goes on working, within the limit and through a rewrite.
    ASSERT_TRUE(AppendReport(Path, "new report\n", 100000).Ok);
    auto after = c.kept;
    after.push_back("new report\n");
    EXPECT_EQ(ReadReports(Path), after);
    std::string expected = c.damagedTail ? "" : c.content;
    if (c.damagedTail)
      for (const auto& r : c.kept) expected += crashreport::FrameReport(r);
    EXPECT_EQ(Content(), expected + crashreport::FrameReport("new report\n"));
    ASSERT_TRUE(AppendReport(Path, Report(9, 200), c.content.size() + 400).Ok);
    EXPECT_EQ(ReadReports(Path).back(), Report(9, 200));
  }
}

// A crashed process whose helper did not answer looks for its report
// (crash id 77-1) in what was added to the file since its mark, and in a
// file replaced since, in its end only.
TEST_F(ReportFileRules, ACrashedProcessLooksForItsReportOnlyInWhatWasAdded) {
  const std::string ours = FrameReport("date/time : now\ncrash id           : 77-1\nthreads:\n");
  const std::string other = FrameReport("crash id           : 77-12\n");
  const std::string big = FrameReport(std::string(crashreport::kCrashScanBytes, 'x'));
  const std::string cut = ours.substr(0, ours.size() - 10);
  struct {
    const char* What;
    std::string Before, Added;
    bool Replaced;  // the file was replaced after the mark by one holding Before + Added
    bool Found;
  } cases[] = {
      {"appended since the mark", FrameReport("old\n"), ours, false, true},
      {"appended to a file made since the mark", "", ours, false, true},
      {"only before the mark: not read", ours, FrameReport("later\n"), false, false},
      {"another crash's", "", other, false, false},
      {"cut, the next entry behind it", "", cut + other, false, false},
      {"in a file replaced since, at its end", big, ours, true, true},
      {"in a file replaced since, further from its end than is read", ours + big, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(FsPath(Path));
    if (!c.Before.empty()) Write(c.Before);
    crashreport::TReportFileMark mark = crashreport::MarkReportFile(Path.c_str());
    EXPECT_EQ(mark.Exists, !c.Before.empty());
    if (c.Replaced) {
      std::ofstream(FsPath(Path + ".new"), std::ios::binary) << c.Before + c.Added;
      fs::rename(FsPath(Path + ".new"), FsPath(Path));
    } else {
      std::ofstream(FsPath(Path), std::ios::binary | std::ios::app) << c.Added;
    }
    EXPECT_EQ(crashreport::HoldsCrashReport(Path.c_str(), "77-1", mark), c.Found);
  }
  EXPECT_FALSE(crashreport::HoldsCrashReport((Dir + "/missing").c_str(), "77-1", {}));
}

// What the user gives when mailing (contact, details) goes into the saved
// entry of the report, whichever it is now, and nothing else changes.
TEST_F(ReportFileRules, AmendingASavedReportKeepsEveryOtherEntry) {
  const std::string a = Report(1, 300), b = Report(2, 300), r = Report(3, 300);
  const std::string amended = r + "\nerror details:\n it failed\n";
  const std::string huge = Report(4, 3000);
  struct {
    const char* What;
    std::vector<std::string> Before;
    std::string Saved;
    std::size_t Limit;
    std::vector<std::string> After;  // empty: the amend fails, the file stays
  } cases[] = {
      {"the newest entry", {a, b, r}, r, 100000, {a, b, amended}},
      {"an entry with newer ones after it", {a, r, b}, r, 100000, {a, amended, b}},
      {"the same text twice: the newer one", {r, a, r}, r, 100000, {r, a, amended}},
      {"no longer in the file", {a, b}, r, 100000, {}},
      {"over the limit once amended: the oldest goes",
       {a, b, r},
       r,
       FrameReport(a).size() + FrameReport(b).size() + FrameReport(r).size() + 10,
       {b, amended}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string before;
    for (const auto& entry : c.Before) before += FrameReport(entry);
    Write(before);
    std::string error = crashreport::AmendReport(Path, c.Saved, amended, c.Limit);
    if (c.After.empty()) {
      EXPECT_NE(error.find(": amend: the report is no longer in the file"), std::string::npos) << error;
      EXPECT_EQ(Content(), before);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(ReadReports(Path), c.After);
    }
    ExpectNothingLeftBehind();
  }
  // A report cut to fit the limit when saved is found as it was saved.
  fs::remove(Path);
  ASSERT_TRUE(AppendReport(Path, huge, 2000).Ok);
  EXPECT_EQ(crashreport::AmendReport(Path, huge, "x" + huge, 2000), "");
  auto reports = ReadReports(Path);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("xreport 4\n", 0), 0u);
  EXPECT_LE(Content().size(), 2000u);
}

}  // namespace

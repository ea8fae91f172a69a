// The reporter's decisions for an error that escaped a handler: the rule by
// class and the duplicate rules, watched through a presenter that records
// what it is asked to show (the boxes themselves are ui/'s tests).
#include "crashreport/reporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/settings_with.h"
#include "classlib/exceptions.h"
#include "crashreport/describe_error.h"
#include "crashreport/report_file.h"
#include "crashreport/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace crashreport;

// What the reporter asked to show, one line each: "box <title>" or
// "message <title> | <text> | <ok>".
class TRecordingPresenter : public TPresenter {
 public:
  std::vector<std::string> Shown;
  void ShowWait(const std::string&, const std::string&) override {}
  void HideWait() override {}
  TBoxAnswer ShowExceptionBox(const TBoxModel& box) override {
    Shown.push_back("box " + box.Title);
    return TBoxAnswer::Continue;
  }
  void ShowMessage(const std::string& title, const std::string& text, const std::string& okText) override {
    Shown.push_back("message " + title + " | " + text + " | " + okText);
  }
  void PutOnClipboard(const std::string&) override {}
};

class Reporter : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("crashreport_reporter_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  fs::path Dir;
};

TEST_F(Reporter, RulesByClass) {
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings();
  ASSERT_TRUE(settings);
  TRecordingPresenter presenter;
  const std::string path = (Dir / "bugreport.txt").string();
  TReporter reporter(*settings, "Quorvik", path, &presenter);
  auto edit = std::make_exception_ptr(classlib::EDBEditError("'abc' is not a valid date."));
  TOutcome o = reporter.Handle(DescribeError(edit), "Edit1Exit");
  EXPECT_EQ(o.Presentation, 3);
  EXPECT_FALSE(o.Reported);
  EXPECT_EQ(presenter.Shown, std::vector<std::string>{"message Quorvik | 'abc' is not a valid date. | &OK"});
  EXPECT_FALSE(fs::exists(path)) << "no report for EDBEditError";

  EXPECT_EQ(RuleFor(*settings, "EDBEditError").Filter, 1);
  EXPECT_TRUE(RuleFor(*settings, "EDBEditError").NoScrShot);
  EXPECT_EQ(RuleFor(*settings, "runtime_error").Filter, 0);
  EXPECT_EQ(RuleFor(*settings, "EDBEditErrorX").ShowCfg, 0);

  o = reporter.Handle(DescribeError(std::make_exception_ptr(std::runtime_error("boom"))), "Button1Click");
  EXPECT_EQ(o.Presentation, 0);
  EXPECT_TRUE(o.Reported);
  EXPECT_EQ(presenter.Shown.back(), "box Quorvik");
  EXPECT_EQ(ReadReports(path).size(), 1u);
}

// Two throw sites of the same error class. noipa keeps the compiler from
// folding the two into one function, which would make them one site.
[[gnu::noipa]] std::exception_ptr ThrownHere(const std::string& message) {
  try {
    throw std::logic_error(message);
  } catch (...) {
    return std::current_exception();
  }
}
[[gnu::noipa]] std::exception_ptr ThrownThere(const std::string& message) {
  try {
    throw std::logic_error(message);
  } catch (...) {
    return std::current_exception();
  }
}

TCrashSettings WithDuplicateRule(bool noDupExcepts, int rule) {
  return SettingsWith({std::string("NoDupExcepts = ") + (noDupExcepts ? "true" : "false"),
                       "DupExceptDef = " + std::to_string(rule)});
}

// Rule 1: the same class, message and throw site is a duplicate; rule 2: the
// same class and message from anywhere; rule 0 or NoDupExcepts off: nothing.
// A duplicate gets neither a box nor a report.
TEST_F(Reporter, DuplicateRules) {
  // Errors of earlier cases are freed, and a new error often takes a freed
  // one's address: its throw site must still be its own.
  struct {
    bool noDupExcepts;
    int rule;
    bool sameSite;   // the same error again from the same place is a duplicate
    bool otherSite;  // the same error from another place is a duplicate
  } cases[] = {
      {true, 1, true, false},
      {true, 2, true, true},
      {true, 0, false, false},
      {false, 2, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("NoDupExcepts " + std::to_string(c.noDupExcepts) + ", DupExceptDef " +
                 std::to_string(c.rule));
    const std::string path = (Dir / ("bugreport" + std::to_string(n++) + ".txt")).string();
    TRecordingPresenter presenter;
    TReporter reporter(WithDuplicateRule(c.noDupExcepts, c.rule), "Quorvik", path, &presenter);
    const struct {
      const char* what;
      std::exception_ptr error;
      bool duplicate;
    } errors[] = {
        {"first", ThrownHere("same"), false},
        {"again from the same place", ThrownHere("same"), c.sameSite},
        {"again from another place", ThrownThere("same"), c.otherSite},
        {"another message", ThrownHere("other"), false},
        {"another class", std::make_exception_ptr(std::runtime_error("same")), false},
    };
    std::size_t handled = 0;
    for (const auto& e : errors) {
      EXPECT_EQ(reporter.Handle(DescribeError(e.error), "Button1Click").Duplicate, e.duplicate) << e.what;
      handled += !e.duplicate;
    }
    EXPECT_EQ(presenter.Shown.size(), handled);
    EXPECT_EQ(ReadReports(path).size(), handled);
  }

  // An error freed, and the next one, thrown elsewhere, at its address (the
  // allocator hands the freed block out again): rule 1 keeps them apart.
  // Twice, so that one pair does not straddle the end of the record ring.
  TRecordingPresenter presenter;
  TReporter reporter(WithDuplicateRule(true, 1), "Quorvik", (Dir / "reused.txt").string(), &presenter);
  for (int round = 0; round < 2; ++round) {
    std::string message = "reused " + std::to_string(round);
    EXPECT_FALSE(reporter.Handle(DescribeError(ThrownThere(message)), "Button1Click").Duplicate);
    EXPECT_FALSE(reporter.Handle(DescribeError(ThrownHere(message)), "Button1Click").Duplicate)
        << "the second error took the freed one's throw site";
  }
}

}  // namespace

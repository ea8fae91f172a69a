// What modules that start before the class library register with it: calls
// once Application is up, and before it goes. Each case in a process of its
// own, as the class library's module comes up once per process.
#include "classlib/units.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "classlib/application.h"
#include "in_child.h"

using namespace classlib;

namespace {

std::string seen;

void AtStart() {
  seen += Application && Screen ? "start " : "start-without-application ";
  // A call queued now runs from the message loop.
  Application->Queue([] { seen += "queued "; });
}

void BeforeEnd() {
  // Messages can still be handled: what was queued runs.
  Application->Queue([] { seen += "handled-at-end "; });
  Application->ProcessMessages();
  seen += Application ? "end " : "end-without-application ";
}

}  // namespace

TEST(Units, ModulesStartingEarlierAreCalledOnceApplicationIsUpAndBeforeItGoes) {
  std::string out = InChild([] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CallOnApplicationStart(AtStart);
    CallBeforeApplicationEnds(BeforeEnd);
    CallBeforeApplicationEnds(BeforeEnd);  // once, however often registered
    static const TUnit units[] = {Unit()};
    static char name[] = "units_test";
    static char* argv[] = {name, nullptr};
    {
      TUnitsGuard modules = RunUnits(units, std::size(units), 1, argv);
      seen += "running ";
      Application->ProcessMessages();
      // Registered while it runs: called at once.
      CallOnApplicationStart([] { seen += "late "; });
    }
    seen += Application ? "left" : "gone";
    return seen;
  });
  EXPECT_EQ(out, "start running queued late handled-at-end end gone");
}

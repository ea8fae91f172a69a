// main() of the tests that need the class library up (the toolkit's
// application or the Win32 one, Application, Screen) around the GoogleTest
// run: the widget tests on Linux, the window tests under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "classlib/application.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // Headless unless told otherwise (ctest sets it too; test discovery does not).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  testing::InitGoogleTest(&argc, argv);
  static const classlib::TUnit units[] = {classlib::Unit()};
  classlib::TUnitsGuard modules = classlib::RunUnits(units, std::size(units), argc, argv);
  return RUN_ALL_TESTS();
}

// The crash reporter's module on Windows, where reporting is not built yet:
// it holds its place first in the start-up order and takes nothing over, so
// errors that escape event handlers get the class library's own message box.
#include "classlib/units.h"
#include "crashreport/crashreport.h"
#include "crashreport/program_check_p.h"

namespace crashreport {

const classlib::TUnit& Unit() {
  static const classlib::TUnit unit{"crashreport", [] { detail::RefuseDamagedProgram(); }, nullptr};
  return unit;
}

}  // namespace crashreport

// The refusal of a damaged program on Windows, with the class library's
// message box.
#include <cstdio>
#include <cstdlib>

#include "classlib/application.h"
#include "classlib/dialogs.h"
#include "classlib/units.h"
#include "crashreport/program_check_p.h"
#include "crashreport/program_location_p.h"
#include "crashreport/seal.h"
#include "crashreport/system_win_p.h"

namespace crashreport::detail {
namespace {

// The line on stderr and the box, then the end with status 1. The class
// library's module comes up for the box in a table of its own: the
// program's modules after this one never start, and the exit takes the
// class library down again.
[[noreturn]] void Refuse(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(nullptr);
  static const classlib::TUnit units[] = {classlib::Unit()};
  classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, classlib::ArgCount(), classlib::ArgValues());
  classlib::MessageBox(title, text, classlib::TMsgDlgButtons::mbOK, classlib::TMsgDlgType::mtError);
  std::exit(1);
}

}  // namespace

void RefuseDamagedProgram(const std::string& appName) {
  const TProgramLocation& where = ProgramLocation();
  const std::string title = !appName.empty() ? appName : (where.Name.empty() ? "Quorvik" : where.Name);
  const std::string shown = where.Path.empty() ? "the program file" : where.Path;
  SetLastError(0);
  const TSealState seal = where.Path.empty() ? TSealState::Unreadable : CheckSeal(where.Path);
  const DWORD reason = GetLastError();
  if (seal == TSealState::Corrupt || (seal == TSealState::NotSealed && SealRequired()))
    Refuse(title, shown + " is corrupt: its content does not match the checksum written when it was built.");
  if (seal == TSealState::Unreadable && SealRequired())
    Refuse(title, shown + " cannot be checked for damage: it cannot be read: " + SystemMessage(reason) + ".");
}

}  // namespace crashreport::detail

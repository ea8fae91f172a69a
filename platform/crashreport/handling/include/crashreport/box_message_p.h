// What the crash helper hands to the box of a fatal crash
// (quorvik-crashbox on Linux). Internal; Qt-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport::detail {

// The box's message: fields each ended by a NUL, in the order of the
// members, then one field per argument of the command line.
struct TCrashBoxMessage {
  std::string Note;         // why the program cannot continue; where the report went
  std::string Executable;   // the crashed program's path, as the user knows it
  std::string RestartPath;  // the program to restart: a path of any length (StartProgram)
  std::string Report;       // the report's text
  // Presentation 3 (a plain message box with OK, no report) when not empty:
  // the error's message.
  std::string Message;
  // The report was not saved: the box is the only place it exists, and
  // shows it at once. Encoded as "1" or "".
  bool ReportOnlyHere = false;
  // The file that holds the report, where the contact and the details the
  // user gives later are added to it; empty when it was not saved.
  std::string SavedTo;
  // Presentation 1 when not empty: the assistant that leads to mailing the
  // report, shown instead of the exception box.
  std::string Assistant;
  std::vector<std::string> Arguments;  // the command line to restart with (argv[0] first)
};

std::string EncodeCrashBoxMessage(const TCrashBoxMessage& message);

// Nothing when data holds fewer than the eight fixed fields (the helper ended
// before it wrote them all); a cut last argument is dropped.
std::optional<TCrashBoxMessage> DecodeCrashBoxMessage(std::string_view data);

}  // namespace crashreport::detail

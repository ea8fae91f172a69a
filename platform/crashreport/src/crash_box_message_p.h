// What the crash helper hands to quorvik-crashbox, and starting a program
// afresh ("restart application"), shared by the helper, the box and the
// in-process reporter. Internal; Qt-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport::detail {

// The box's message: fields each ended by a NUL, in the order of the
// members, then one field per argument of the command line.
struct TCrashBoxMessage {
  std::string Note;                    // why the program cannot continue; where the report went
  std::string Executable;              // the crashed program's path, as the user knows it
  std::string RestartPath;             // the program at that path, as a path exec takes
  std::string Report;                  // the report's text
  std::vector<std::string> Arguments;  // the command line to restart with (argv[0] first)
};

std::string EncodeCrashBoxMessage(const TCrashBoxMessage& message);

// Nothing when data holds fewer than the four fixed fields (the helper ended
// before it wrote them all); a cut last argument is dropped.
std::optional<TCrashBoxMessage> DecodeCrashBoxMessage(std::string_view data);

// Starts the program at path with arguments (argv[0] first; path's own name
// when empty) and the calling process's environment, and does not wait for
// it. Returns false, with *error saying why in a sentence that names
// shownPath, when it cannot start.
bool StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                  const std::string& shownPath, std::string* error);

}  // namespace crashreport::detail

// A help hook for tests that records every request it gets. Toolkit-free,
// for the tests of either platform's class library.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct THelpRequest {
  std::uint16_t Command;
  std::intptr_t Data;
  bool operator==(const THelpRequest&) const = default;
};

// Bind with classlib::THelpEvent::Of<&THelpRecorder::Hook>(&recorder).
struct THelpRecorder {
  std::vector<THelpRequest> Requests;
  bool Result = true;
  bool ClearCallHelp = true;
  bool Hook(std::uint16_t command, std::intptr_t data, bool& callHelp) {
    Requests.push_back({command, data});
    if (ClearCallHelp) callHelp = false;
    return Result;
  }
};

}  // namespace testsupport

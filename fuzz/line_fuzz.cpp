// libFuzzer target for the line formats' reader (classlib/line_reader.h),
// driven through each format that uses it: stored layouts, the version block
// and the crash reporter's settings record. Any bytes must give each format's
// value or the reader's error in its one shape, never a crash, hang or read
// outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "classlib/layout_parser.h"
#include "classlib/version_info.h"
#include "crashreport/settings.h"

namespace {

// "fuzz, line <n>: ..." or, for an error of no line, "fuzz: ...".
void CheckShape(const std::string& error) {
  if (error.rfind("fuzz, line ", 0) != 0 && error.rfind("fuzz: ", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    classlib::ParseLayout(text, "fuzz");
  } catch (const classlib::ELayoutError& e) {
    CheckShape(e.what());
  }
  std::string error;
  if (!classlib::ParseVersionInfo(text, "fuzz", &error)) CheckShape(error);
  if (!crashreport::ParseSettings(text, "fuzz", &error)) CheckShape(error);
  return 0;
}

// Build-time check of the crash reporter's resources: parses the settings
// record and the assistant pages the way the program will, and fails the
// build with the parser's message (file, line, setting) when one is wrong,
// or when the record asks for something the crash reporter does not do
// (settings_check.h), with one message for each such value.
//
//   crashsettings_check <stamp> <settings-file> [<page-file>...]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/application.h"
#include "classlib/layout_parser.h"
#include "classlib/units.h"
#include "crashreport/assistant.h"
#include "crashreport/settings.h"
#include "crashreport/settings_check.h"

namespace {

bool Slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <stamp> <settings-file> [<page-file>...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> texts(argc);
  for (int i = 2; i < argc; ++i) {
    if (!Slurp(argv[i], texts[i])) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
  }
  std::string error;
  std::optional<crashreport::TCrashSettings> settings = crashreport::ParseSettings(texts[2], argv[2], &error);
  if (!settings) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The pages are built as the program builds them: forms of the class
  // library, loaded by its loader (a headless one at build time).
  static const classlib::TUnit units[] = {classlib::Unit()};
  classlib::TUnitsGuard modules = classlib::RunUnits(units, 1, 1, argv);
  std::vector<std::string> pageNames;
  for (int i = 3; i < argc; ++i) {
    try {
      crashreport::TCrPage page(nullptr);
      page.LoadFromText(texts[i], argv[i]);
      pageNames.push_back(page.Name());
    } catch (const classlib::ELayoutError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  std::vector<std::string> refused = crashreport::RefusedSettings(*settings, argv[2], pageNames);
  for (const std::string& message : refused) std::fprintf(stderr, "%s\n", message.c_str());
  if (!refused.empty()) return 1;
  std::ofstream(argv[1]) << "ok\n";
  return 0;
}

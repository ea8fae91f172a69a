// Build step: fails, naming the line, when the version block is malformed or
// lacks a string that belongs in it. With --rc it also writes the block as
// windres source for the Windows program, so that version.txt stays the one
// place the version block is kept and this the one reader of it.
//   versioncheck <version.txt> [--rc <out.rc>]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "classlib/version_info.h"

namespace {

// The numbers behind the names version.txt may use (winver.h).
const std::map<std::string, unsigned> kFileTypes = {{"VFT_UNKNOWN", 0x0}, {"VFT_APP", 0x1}, {"VFT_DLL", 0x2}};
const std::map<std::string, unsigned> kFileSystems = {
    {"VOS_UNKNOWN", 0x0}, {"VOS__WINDOWS32", 0x4}, {"VOS_NT", 0x40000}, {"VOS_NT_WINDOWS32", 0x40004}};

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// A string of the table in windres's quoting. The strings are declared in
// code page 1252; only plain ASCII is taken, so that no byte changes meaning
// on the way.
bool RcString(const std::string& text, std::string* out, std::string* error) {
  *out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) {
      *error = "only printable ASCII can go into the Windows version block";
      return false;
    }
    if (c == '"')
      *out += "\"\"";
    else if (c == '\\')
      *out += "\\\\";
    else
      *out += static_cast<char>(c);
  }
  *out += "\"";
  return true;
}

bool WriteRc(const classlib::TVersionInfo& info, const std::string& path, std::string* error) {
  auto type = kFileTypes.find(info.FileType);
  auto os = kFileSystems.find(info.FileOS);
  if (type == kFileTypes.end()) {
    *error = "unknown FileType " + info.FileType;
    return false;
  }
  if (os == kFileSystems.end()) {
    *error = "unknown FileOS " + info.FileOS;
    return false;
  }
  auto version = [](const std::array<std::uint16_t, 4>& v) {
    return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "," +
           std::to_string(v[3]);
  };
  std::ostringstream rc;
  rc << "// Written by versioncheck from version.txt; do not edit.\n"
     << "1 VERSIONINFO\n"
     << "FILEVERSION " << version(info.FileVersion) << "\n"
     << "PRODUCTVERSION " << version(info.ProductVersion) << "\n"
     << "FILEFLAGSMASK 0x3F\n"
     << "FILEFLAGS 0x" << Hex(info.FileFlags, 1) << "\n"
     << "FILEOS 0x" << Hex(os->second, 1) << "\n"
     << "FILETYPE 0x" << Hex(type->second, 1) << "\n"
     << "FILESUBTYPE 0x0\n"
     << "BEGIN\n"
     << "  BLOCK \"StringFileInfo\"\n"
     << "  BEGIN\n"
     << "    BLOCK \"" << Hex(info.Language, 4) << Hex(info.CodePage, 4) << "\"\n"
     << "    BEGIN\n";
  for (const auto& [name, value] : info.Strings) {
    std::string quotedName, quotedValue;
    if (!RcString(name, &quotedName, error) || !RcString(value, &quotedValue, error)) {
      *error = name + ": " + *error;
      return false;
    }
    rc << "      VALUE " << quotedName << ", " << quotedValue << "\n";
  }
  rc << "    END\n"
     << "  END\n"
     << "  BLOCK \"VarFileInfo\"\n"
     << "  BEGIN\n"
     << "    VALUE \"Translation\", 0x" << Hex(info.Language, 4) << ", 0x" << Hex(info.CodePage, 4) << "\n"
     << "  END\n"
     << "END\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << rc.str();
  out.close();
  if (!out) {
    *error = path + ": cannot write";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rc = argc == 4 && std::string(argv[2]) == "--rc";
  if (argc != 2 && !rc) {
    std::cerr << "usage: versioncheck <version.txt> [--rc <out.rc>]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot read\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::optional<classlib::TVersionInfo> info = classlib::ParseVersionInfo(text.str(), argv[1], &error);
  if (!info) {
    std::cerr << error << "\n";
    return 1;
  }
  for (const char* name :
       {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "LegalTrademarks",
        "OriginalFilename", "ProductName", "ProductVersion", "Comments"}) {
    if (!info->String(name)) {
      std::cerr << argv[1] << ": the string table lacks " << name << "\n";
      return 1;
    }
  }
  if (rc && !WriteRc(*info, argv[3], &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  return 0;
}

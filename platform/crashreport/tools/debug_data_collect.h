// Reads the debug data (crashreport/debug_data.h) of an executable with
// libdw and its symbol table with libelf: the functions and line rows of the
// compile units the caller hands it. Part of the build tool
// crashreport_debugdata.
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crashreport/debug_data_format_p.h"

namespace crashreport::detail::debugdata {

// Strings numbered in the order first seen, which follows the order of the
// compile units: the same executable gives the same section.
class TStrings {
 public:
  std::uint32_t Id(const std::string& s) {
    auto [it, added] = FIds.emplace(s, static_cast<std::uint32_t>(FList.size()));
    if (added) FList.push_back(s);
    return it->second;
  }
  std::vector<std::string> Take() { return std::move(FList); }

 private:
  std::unordered_map<std::string, std::uint32_t> FIds;
  std::vector<std::string> FList;
};

// Rows and functions remember their unit: where the linker kept one copy of
// an inline function, the line tables of other units may describe it too.
constexpr std::uint32_t kNoUnit = UINT32_MAX;

struct TRawRow {
  std::uint64_t Address;
  std::uint32_t File;  // 0 none, else 1 + file id
  int Line;
  bool End;  // the end of a sequence: no line from here
  std::uint32_t Unit;
};

struct TRawFunction : TTables::TFunction {
  std::uint32_t Unit = kNoUnit;
};

// Collects the data of one executable: made with its ELF (its code sections
// and symbol table), handed each compile unit to keep, then finished.
class TCollector {
 public:
  explicit TCollector(Elf* elf) { ReadSections(elf); }

  // Takes the unit's functions and line rows.
  void AddUnit(Dwarf_Die* cu) {
    auto ranges = Ranges(cu);
    AddLines(cu, ranges);
    FOwnCode.insert(FOwnCode.end(), ranges.begin(), ranges.end());
    Walk(cu);
    ++FUnit;
  }

  // The tables of the units taken, as the section holds them.
  TTables Finish();
  std::size_t Units() const { return FUnit; }

 private:
  void ReadSections(Elf* elf);
  bool InCode(std::uint64_t address) const {
    for (const auto& [start, end] : FCode)
      if (address >= start && address < end) return true;
    return false;
  }
  std::uint32_t File(const char* path) { return path ? 1 + FFiles.Id(path) : 0; }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(Dwarf_Die* cu) const;
  void AddLines(Dwarf_Die* cu, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);
  void Walk(Dwarf_Die* parent);
  void AddFunction(Dwarf_Die* die);
  std::string Name(Dwarf_Die* die, std::uint64_t start) const;

  struct TSymbols {
    std::uint64_t Size = 0;  // the first symbol's of a size
    std::vector<std::string> Names;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FCode;     // executable sections
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FOwnCode;  // the kept units' code
  std::map<std::uint64_t, TSymbols> FSymbols;                     // function symbols by address
  TStrings FFiles, FNames;
  std::uint32_t FUnit = 0;  // the unit being read
  std::vector<TRawFunction> FFunctions;
  std::vector<TRawRow> FRows;
};

}  // namespace crashreport::detail::debugdata

// What libdw says about an unstripped executable, by ways of its own (the
// symbol table, libdwfl's line lookup, the DIE scopes of an address), for
// the debug data tests to compare with; and where a section lies in an ELF
// file.
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct Dwfl Dwfl;
typedef struct Dwfl_Module Dwfl_Module;

namespace debugdatatest {

struct TSymbol {
  std::string Name;  // demangled
  std::uint64_t Start = 0;
  std::uint64_t Size = 0;
};

struct TSourceLine {
  std::string File;  // "" when libdw knows no line or gives line 0
  int Line = 0;
};

class TLibdw {
 public:
  explicit TLibdw(const std::string& path);
  ~TLibdw();
  TLibdw(const TLibdw&) = delete;
  TLibdw& operator=(const TLibdw&) = delete;

  bool Ok() const { return FModule != nullptr; }
  // The function symbols with a size, addresses as in the file.
  std::vector<TSymbol> Functions() const;
  // The symbol libdwfl names address by, demangled ("" none).
  std::string Name(std::uint64_t address) const;
  // The line libdwfl gives address: from the unit it finds for the address
  // by the units' ranges.
  TSourceLine Line(std::uint64_t address) const;
  // The line of address in the line table of the unit whose subprogram
  // holds it (Line when none does). Where the linker kept one copy of an
  // inline function for several units, their ranges may all hold it, and
  // Line may take the row another unit has at the end of the copy before.
  TSourceLine UnitLine(std::uint64_t address) const;
  // The subprogram that holds address, by libdw's walk over each unit's
  // subprograms (dwarf_getfuncs), the first found: its declaration's line
  // and file (0 and "" when none holds it).
  TSourceLine FunctionDecl(std::uint64_t address) const;
  // The source file of the compile unit holding address, "" when none
  // does (code without debug information).
  std::string UnitSource(std::uint64_t address) const;

 private:
  struct TSubprogram {
    std::uint64_t Start = 0, End = 0;  // one range, addresses as in the file
    std::size_t Order = 0;             // found as the how-manieth
    Dwarf_Die Unit;
    TSourceLine Decl;
  };
  const TSubprogram* Holder(std::uint64_t address) const;

  Dwfl* FDwfl = nullptr;
  Dwfl_Module* FModule = nullptr;
  std::uint64_t FBias = 0;
  std::vector<TSubprogram> FSubprograms;  // by start
  std::vector<std::uint64_t> FReach;      // the furthest end of the subprograms up to each
};

struct TSectionPlace {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint64_t Flags = 0;
  std::size_t HeaderIndex = 0;
};

// The sections named name in ELF file path.
std::vector<TSectionPlace> FindSections(const std::string& path, const std::string& name);

std::string Demangle(const char* name);

}  // namespace debugdatatest

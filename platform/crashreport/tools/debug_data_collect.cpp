#include "debug_data_collect.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <gelf.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace crashreport::detail::debugdata {
namespace {

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? out.get() : name;
}

// Functions by start; of two at one start the first found stays, and one
// that runs into the next ends where that begins.
std::vector<TRawFunction> Apart(std::vector<TRawFunction> all) {
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
  std::vector<TRawFunction> out;
  for (const auto& f : all) {
    if (!out.empty()) {
      auto& last = out.back();
      if (f.Start == last.Start) continue;
      last.End = std::min(last.End, f.Start);
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace

void TCollector::ReadSections(Elf* elf) {
  std::size_t strings = 0;
  elf_getshdrstrndx(elf, &strings);
  // Function symbols by address, of several at one address (aliases) the
  // global before the weak before the local ones.
  struct TSymbol {
    int Rank;
    std::uint64_t Size;
    std::string Name;
  };
  std::map<std::uint64_t, std::vector<TSymbol>> symbols;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (!gelf_getshdr(scn, &header)) continue;
    if ((header.sh_flags & SHF_EXECINSTR) && (header.sh_flags & SHF_ALLOC) && header.sh_type != SHT_NOBITS)
      FCode.emplace_back(header.sh_addr, header.sh_addr + header.sh_size);
    if (header.sh_type != SHT_SYMTAB || header.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    for (std::size_t i = 0; data && i < header.sh_size / header.sh_entsize; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      int type = GELF_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_value == 0)
        continue;
      const char* name = elf_strptr(elf, header.sh_link, sym.st_name);
      if (!name || !*name) continue;
      int bind = GELF_ST_BIND(sym.st_info);
      int rank = bind == STB_GLOBAL ? 0 : bind == STB_WEAK ? 1 : 2;
      symbols[sym.st_value].push_back({rank, sym.st_size, Demangle(name)});
    }
  }
  for (auto& [address, list] : symbols) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Rank < b.Rank; });
    TSymbols& entry = FSymbols[address];
    for (auto& symbol : list) {
      if (entry.Size == 0) entry.Size = symbol.Size;
      entry.Names.push_back(std::move(symbol.Name));
    }
  }
}

// The unit's code: its address ranges inside the executable's code (the
// ranges of code the linker discarded lie at address 0 or a tombstone).
std::vector<std::pair<std::uint64_t, std::uint64_t>> TCollector::Ranges(Dwarf_Die* cu) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  Dwarf_Addr base = 0, start = 0, end = 0;
  for (ptrdiff_t at = 0; (at = dwarf_ranges(cu, at, &base, &start, &end)) > 0;)
    if (end > start && InCode(start)) ranges.emplace_back(start, end);
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// The line table of the unit, with rows of no line where a sequence of code
// ends. libdw gives the rows of a unit sorted by address, an end before a
// row at the same address, so the rows of a sequence need not follow each
// other, and the row a sequence has at its end address covers nothing. So a
// row counts only inside the unit's own ranges, as libdw finds the unit of
// an address before it looks at its rows. That also drops the rows of the
// code the linker discarded, and those of the copies of an inline function
// that the linker pointed at the one copy it kept (another unit's).
void TCollector::AddLines(Dwarf_Die* cu, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  auto inside = [&](std::uint64_t address, bool end) {
    // The last range that starts before address (or at it, for a row).
    auto it = std::upper_bound(ranges.begin(), ranges.end(), address, [end](std::uint64_t a, const auto& r) {
      return end ? a <= r.first : a < r.first;
    });
    return it != ranges.begin() && (end ? address <= std::prev(it)->second : address < std::prev(it)->second);
  };
  Dwarf_Lines* lines = nullptr;
  std::size_t count = 0;
  if (dwarf_getsrclines(cu, &lines, &count) != 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    Dwarf_Line* line = dwarf_onesrcline(lines, i);
    Dwarf_Addr address = 0;
    int number = 0;
    bool end = false;
    if (!line || dwarf_lineaddr(line, &address) != 0 || dwarf_lineendsequence(line, &end) != 0 ||
        !inside(address, end))
      continue;
    if (end) {
      FRows.push_back({address, 0, 0, true, FUnit});
      continue;
    }
    dwarf_lineno(line, &number);
    // Line 0 is code of no source line (the compiler's own): no line.
    const char* file = number > 0 ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
    FRows.push_back({address, file ? File(file) : 0, file ? number : 0, false, FUnit});
  }
}

// Functions are the subprograms with code. Classes, namespaces and the
// functions themselves may hold more (a lambda's or a local class's
// functions); inlined copies are not functions of their own.
void TCollector::Walk(Dwarf_Die* parent) {
  Dwarf_Die child;
  if (dwarf_child(parent, &child) != 0) return;
  do {
    switch (dwarf_tag(&child)) {
      case DW_TAG_subprogram:
        AddFunction(&child);
        Walk(&child);
        break;
      case DW_TAG_namespace:
      case DW_TAG_class_type:
      case DW_TAG_structure_type:
      case DW_TAG_union_type:
      case DW_TAG_lexical_block:
        Walk(&child);
        break;
      default:
        break;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

// The name reports give the function: the symbol table's name for the
// address when one of them is the function's own, else the first symbol
// there (a clone or a cold part: "f(int) [clone .cold]", as a report of the
// unstripped program says), else the function's name in DWARF.
std::string TCollector::Name(Dwarf_Die* die, std::uint64_t start) const {
  std::string own;
  Dwarf_Attribute attr;
  const char* linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
  if (!linkage) linkage = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr));
  if (linkage) {
    own = Demangle(linkage);
  } else if (const char* name = dwarf_diename(die)) {
    own = name;
  }
  auto symbols = FSymbols.find(start);
  if (symbols == FSymbols.end()) return own;
  const std::vector<std::string>& names = symbols->second.Names;
  return std::find(names.begin(), names.end(), own) != names.end() ? own : names.front();
}

void TCollector::AddFunction(Dwarf_Die* die) {
  Dwarf_Addr base = 0, start = 0, end = 0;
  for (ptrdiff_t at = 0; (at = dwarf_ranges(die, at, &base, &start, &end)) > 0;) {
    if (end <= start || !InCode(start)) continue;
    std::string name = Name(die, start);
    if (name.empty()) continue;
    int line = 0;
    if (dwarf_decl_line(die, &line) != 0 || line < 0) line = 0;
    TRawFunction& f = FFunctions.emplace_back();
    f.Start = start;
    f.End = end;
    f.Name = FNames.Id(name);
    f.File = File(dwarf_decl_file(die));
    f.Line = line;
    f.Unit = FUnit;
  }
}

TTables TCollector::Finish() {
  TTables tables;
  // Code of the units kept that no subprogram covers, such as the thunks
  // the compiler makes for virtual functions of a second base class, is a
  // function by its symbol, of no known first line.
  std::vector<TRawFunction> functions = Apart(std::move(FFunctions));
  std::sort(FOwnCode.begin(), FOwnCode.end());
  auto own = [&](std::uint64_t address) {
    auto it = std::upper_bound(FOwnCode.begin(), FOwnCode.end(), std::make_pair(address, UINT64_MAX));
    return it != FOwnCode.begin() && address < std::prev(it)->second;
  };
  // The function holding address, or null.
  auto holder = [&](std::uint64_t address) -> const TRawFunction* {
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](std::uint64_t a, const auto& f) { return a < f.Start; });
    return it != functions.begin() && address < std::prev(it)->End ? &*std::prev(it) : nullptr;
  };
  std::vector<TRawFunction> symbols;
  for (const auto& [address, entry] : FSymbols) {
    if (entry.Size == 0 || !own(address) || holder(address)) continue;
    TRawFunction& f = symbols.emplace_back();
    f.Start = address;
    f.End = address + entry.Size;
    f.Name = FNames.Id(entry.Names.front());
  }
  functions.insert(functions.end(), symbols.begin(), symbols.end());
  functions = Apart(std::move(functions));
  tables.Functions.assign(functions.begin(), functions.end());

  // A function's lines are those of its own unit: the rows of another unit
  // that describe the same code (the copy of an inline function the linker
  // kept for both) may end there, or hold a row at their end address that
  // covers nothing but would hold here.
  std::erase_if(FRows, [&](const TRawRow& r) {
    if (r.End && r.Address == 0) return false;
    const TRawFunction* f = holder(r.End ? r.Address - 1 : r.Address);
    return f && f->Unit != kNoUnit && f->Unit != r.Unit;
  });
  // Rows by address. Where one sequence ends and another begins at the same
  // address the beginning holds (ends sort first); of rows at one address
  // the last holds, as in libdw's lookup; a row that changes neither file
  // nor line goes.
  std::stable_sort(FRows.begin(), FRows.end(), [](const TRawRow& a, const TRawRow& b) {
    return a.Address != b.Address ? a.Address < b.Address : a.End > b.End;
  });
  auto same = [](const TTables::TRow& a, const TRawRow& b) { return a.File == b.File && a.Line == b.Line; };
  for (const TRawRow& r : FRows) {
    auto& rows = tables.Rows;
    if (!rows.empty() && rows.back().Address == r.Address) {
      rows.back() = {r.Address, r.File, r.Line};
      if (rows.size() >= 2 && same(rows[rows.size() - 2], r)) rows.pop_back();
    } else if (rows.empty() ? r.File == 0 : same(rows.back(), r)) {
      continue;
    } else {
      rows.push_back({r.Address, r.File, r.Line});
    }
  }
  tables.Files = FFiles.Take();
  tables.Names = FNames.Take();
  return tables;
}

}  // namespace crashreport::detail::debugdata

#include "debug_data_truth.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace debugdatatest {
namespace {

// Offline, from the file alone: no search for separate debug files.
int NoDebuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

char* debuginfoPath = nullptr;
const Dwfl_Callbacks kOffline = {dwfl_build_id_find_elf, NoDebuginfo, dwfl_offline_section_address,
                                 &debuginfoPath};

}  // namespace

std::string Demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? out.get() : name;
}

TLibdw::TLibdw(const std::string& path) {
  FDwfl = dwfl_begin(&kOffline);
  if (!FDwfl) return;
  dwfl_report_begin(FDwfl);
  FModule = dwfl_report_offline(FDwfl, "exe", path.c_str(), -1);
  dwfl_report_end(FDwfl, nullptr, nullptr);
  Dwarf_Addr bias = 0;
  if (FModule && !dwfl_module_getelf(FModule, &bias)) FModule = nullptr;
  FBias = bias;
  if (!FModule) return;
  // Every subprogram with code, in the order of the units and of libdw's
  // walk, kept in that order among equal starts.
  Dwarf_Addr unitBias = 0;
  for (Dwarf_Die* cu = nullptr; (cu = dwfl_module_nextcu(FModule, cu, &unitBias));) {
    struct TWalk {
      Dwarf_Die* Unit;
      std::vector<TSubprogram>* Out;
    } walk{cu, &FSubprograms};
    dwarf_getfuncs(
        cu,
        [](Dwarf_Die* die, void* arg) -> int {
          auto* walk = static_cast<TWalk*>(arg);
          Dwarf_Addr base = 0, start = 0, end = 0;
          for (ptrdiff_t at = 0; (at = dwarf_ranges(die, at, &base, &start, &end)) > 0;) {
            if (end <= start || start == 0) continue;
            TSubprogram s{start, end, walk->Out->size(), *walk->Unit, {}};
            int line = 0;
            if (dwarf_decl_line(die, &line) == 0) s.Decl.Line = line;
            if (const char* file = dwarf_decl_file(die)) s.Decl.File = file;
            walk->Out->push_back(s);
          }
          return DWARF_CB_OK;
        },
        &walk, 0);
  }
  std::sort(FSubprograms.begin(), FSubprograms.end(),
            [](const TSubprogram& a, const TSubprogram& b) { return a.Start < b.Start; });
  std::uint64_t reach = 0;
  for (const TSubprogram& s : FSubprograms) FReach.push_back(reach = std::max(reach, s.End));
}

TLibdw::~TLibdw() {
  if (FDwfl) dwfl_end(FDwfl);
}

std::vector<TSymbol> TLibdw::Functions() const {
  std::vector<TSymbol> out;
  int count = dwfl_module_getsymtab(FModule);
  for (int i = 1; i < count; ++i) {
    GElf_Sym sym;
    GElf_Addr address = 0;
    const char* name = dwfl_module_getsym_info(FModule, i, &sym, &address, nullptr, nullptr, nullptr);
    if (!name || GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0 || sym.st_shndx == SHN_UNDEF)
      continue;
    out.push_back({Demangle(name), address - FBias, sym.st_size});
  }
  return out;
}

std::string TLibdw::Name(std::uint64_t address) const {
  return Demangle(dwfl_module_addrname(FModule, address + FBias));
}

TSourceLine TLibdw::Line(std::uint64_t address) const {
  TSourceLine out;
  if (Dwfl_Line* line = dwfl_module_getsrc(FModule, address + FBias)) {
    int number = 0;
    const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
    if (file && number > 0) out = {file, number};
  }
  return out;
}

const TLibdw::TSubprogram* TLibdw::Holder(std::uint64_t address) const {
  auto it = std::upper_bound(FSubprograms.begin(), FSubprograms.end(), address,
                             [](std::uint64_t a, const TSubprogram& s) { return a < s.Start; });
  // Ranges may nest or repeat: of those that hold it, the first found.
  const TSubprogram* found = nullptr;
  for (auto i = static_cast<std::size_t>(it - FSubprograms.begin()); i > 0 && FReach[i - 1] > address; --i) {
    const TSubprogram& s = FSubprograms[i - 1];
    if (address < s.End && (!found || s.Order < found->Order)) found = &s;
  }
  return found;
}

namespace {

// The start of unit's address range that holds address (as in the file),
// or address itself when no range does.
std::uint64_t RangeStart(Dwarf_Die& unit, std::uint64_t address) {
  Dwarf_Addr base = 0, start = 0, end = 0;
  for (ptrdiff_t offset = 0; (offset = dwarf_ranges(&unit, offset, &base, &start, &end)) > 0;)
    if (start <= address && address < end) return start;
  return address;
}

}  // namespace

TSourceLine TLibdw::UnitLine(std::uint64_t address) const {
  const TSubprogram* holder = Holder(address);
  if (!holder) return Line(address);
  TSourceLine out;
  Dwarf_Die unit = holder->Unit;
  if (Dwarf_Line* line = dwarf_getsrc_die(&unit, address)) {
    int number = 0;
    Dwarf_Addr at = 0;
    const char* file = dwarf_linesrc(line, nullptr, nullptr);
    // libdw answers with the nearest row below the address even where no
    // row holds it (a cold part emitted without rows): such a row starts
    // before the unit's range that holds the address and describes other
    // code, such as a function the linker dropped, whose rows stay at 0.
    if (dwarf_lineaddr(line, &at) == 0 && at >= RangeStart(unit, address) &&
        dwarf_lineno(line, &number) == 0 && file && number > 0)
      out = {file, number};
  }
  return out;
}

TSourceLine TLibdw::FunctionDecl(std::uint64_t address) const {
  const TSubprogram* holder = Holder(address);
  return holder ? holder->Decl : TSourceLine{};
}

std::string TLibdw::UnitSource(std::uint64_t address) const {
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(FModule, address + FBias, &bias);
  // libdwfl answers with the unit of the nearest range below the address
  // when none holds it (start-up code of no unit).
  if (cu && dwarf_haspc(cu, address + FBias - bias) != 1) cu = nullptr;
  const char* name = cu ? dwarf_diename(cu) : nullptr;
  if (!name) return {};
  Dwarf_Attribute attr;
  const char* dir = dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &attr));
  std::filesystem::path path = dir ? std::filesystem::path(dir) / name : std::filesystem::path(name);
  return path.lexically_normal().string();
}

std::vector<TSectionPlace> FindSections(const std::string& path, const std::string& name) {
  std::vector<TSectionPlace> out;
  elf_version(EV_CURRENT);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  std::size_t strings = 0;
  if (elf && elf_getshdrstrndx(elf, &strings) == 0) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr header;
      const char* n = gelf_getshdr(scn, &header) ? elf_strptr(elf, strings, header.sh_name) : nullptr;
      if (n && name == n) out.push_back({header.sh_offset, header.sh_size, header.sh_flags, elf_ndxscn(scn)});
    }
  }
  if (elf) elf_end(elf);
  ::close(fd);
  return out;
}

}  // namespace debugdatatest

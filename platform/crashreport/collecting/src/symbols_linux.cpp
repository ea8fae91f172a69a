#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "crashreport/debug_data.h"
#include "crashreport/symbols.h"

namespace crashreport {
namespace {

char* debuginfoPath = nullptr;

// Separate debug files by build id in the local debug folders only.
// dwfl_standard_find_debuginfo would go on to debuginfod: it loads that
// client library (with libcurl and TLS, about half of a report's time in the
// helper) and, where DEBUGINFOD_URLS is set, asks servers on the network
// while the user waits for the box.
int FindLocalDebuginfo(Dwfl_Module* module, void** userdata, const char* name, Dwarf_Addr base,
                       const char* file, const char* debuglink, GElf_Word crc, char** debugFile) {
  return dwfl_build_id_find_debuginfo(module, userdata, name, base, file, debuglink, crc, debugFile);
}

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    FindLocalDebuginfo,
    nullptr,
    &debuginfoPath,
};

// The name as the source gives it: demangled, without the symbol version a
// shared library's table adds ("__libc_start_main@@GLIBC_2.34").
std::string Demangle(const char* name) {
  if (!name) return {};
  std::string plain(name);
  if (std::size_t at = plain.find('@'); at != std::string::npos && at > 0) plain.resize(at);
  name = plain.c_str();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? out.get() : name;
}

std::string BaseName(const char* path) {
  if (!path) return {};
  std::string s(path);
  std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// What a module's own file carries: line information (.debug_line), or the
// compact debug data our build stores in its programs. Source lines are read
// only from such modules: the program and what was built with it. A system
// library's lines would come from a separate debug file, which the
// distribution ships with compressed sections (libc6-dbg: 4 MB that libdw
// inflates whole, about 200 million instructions, the bulk of a report's
// cost), for frames that are not the program's code. Those frames keep the
// function names of their symbol tables.
struct TCarried {
  bool Lines = false;
  bool Compact = false;
};

TCarried CarriedBy(Dwfl_Module* module) {
  TCarried carried;
  GElf_Addr bias = 0;
  Elf* elf = dwfl_module_getelf(module, &bias);
  std::size_t strings = 0;
  if (!elf || elf_getshdrstrndx(elf, &strings) != 0) return carried;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr header;
    if (!gelf_getshdr(scn, &header) || header.sh_type == SHT_NOBITS) continue;
    const char* name = elf_strptr(elf, strings, header.sh_name);
    if (!name) continue;
    if (std::strcmp(name, ".debug_line") == 0) carried.Lines = true;
    if (kDebugDataSection == name) carried.Compact = true;
  }
  return carried;
}

// The first line of the function that holds the line at address (the
// innermost function, an inlined one's own), when it is in the same file:
// DW_AT_decl_line of the function's concrete entry, else of the entry it
// completes (a member function's definition, an inlined function's
// origin). 0 when unknown.
int FunctionLineAt(Dwfl_Module* module, Dwarf_Addr pc, const std::string& file) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(module, pc, &bias);
  if (!cu) return 0;
  Dwarf_Die* scopes = nullptr;
  int count = dwarf_getscopes(cu, pc - bias, &scopes);
  int line = 0;
  for (int i = 0; i < count && !line; ++i) {
    int tag = dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    Dwarf_Die die = scopes[i];
    for (int hop = 0; hop < 4; ++hop) {
      Dwarf_Attribute attribute;
      Dwarf_Word value = 0;
      if (dwarf_attr(&die, DW_AT_decl_line, &attribute) && dwarf_formudata(&attribute, &value) == 0) {
        const char* declFile = dwarf_decl_file(&die);
        if (declFile && file == declFile) line = static_cast<int>(value);
        break;
      }
      Dwarf_Attribute link;
      if (!dwarf_attr(&die, DW_AT_abstract_origin, &link) && !dwarf_attr(&die, DW_AT_specification, &link))
        break;
      if (!dwarf_formref_die(&link, &die)) break;
    }
    break;
  }
  std::free(scopes);
  return line;
}

// Pages of the process's memory that unwinding read, so that each is read
// once (libdwfl asks for a word at a time). The threads are paused: their
// memory does not change while a report is made.
struct TPageCache {
  static constexpr std::uint64_t kPage = 4096;
  std::map<std::uint64_t, std::unique_ptr<unsigned char[]>> Pages;  // null: unreadable

  bool Read(int fd, std::uint64_t address, Dwarf_Word* result) {
    std::uint64_t page = address & ~(kPage - 1), offset = address - page;
    if (offset + sizeof *result > kPage)  // across two pages: rare, read it as is
      return ::pread(fd, result, sizeof *result, static_cast<off_t>(address)) == sizeof *result;
    auto [at, added] = Pages.try_emplace(page);
    if (added) {
      auto bytes = std::make_unique<unsigned char[]>(kPage);
      if (page <= static_cast<std::uint64_t>(INT64_MAX) - kPage &&
          ::pread(fd, bytes.get(), kPage, static_cast<off_t>(page)) == static_cast<ssize_t>(kPage))
        at->second = std::move(bytes);
    }
    if (!at->second)
      return ::pread(fd, result, sizeof *result, static_cast<off_t>(address)) == sizeof *result;
    std::memcpy(result, at->second.get() + offset, sizeof *result);
    return true;
  }
};

// Registers of the threads to unwind, for libdwfl's thread callbacks.
struct TThreadRegs {
  int Tid;
  const TCpuState* Cpu;
  int MemFd;
  bool Given;
  TPageCache* Memory;
};

pid_t NextThread(Dwfl*, void* arg, void** threadArg) {
  auto* state = static_cast<TThreadRegs*>(arg);
  if (state->Given || !state->Cpu) return 0;
  state->Given = true;
  *threadArg = state;
  return state->Tid;
}

bool GetThread(Dwfl*, pid_t tid, void* arg, void** threadArg) {
  auto* state = static_cast<TThreadRegs*>(arg);
  if (!state->Cpu || tid != state->Tid) return false;
  *threadArg = state;
  return true;
}

bool MemoryRead(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
  auto* state = static_cast<TThreadRegs*>(arg);
  return state->Memory->Read(state->MemFd, address, result);
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* threadArg) {
  auto* state = static_cast<TThreadRegs*>(threadArg);
  Dwarf_Word regs[17];
  for (int i = 0; i < 17; ++i) regs[i] = state->Cpu->Regs[i];
  dwfl_thread_state_register_pc(thread, regs[16]);
  return dwfl_thread_state_registers(thread, 0, 17, regs);
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {NextThread,          GetThread, MemoryRead,
                                                SetInitialRegisters, nullptr,   nullptr};

struct TCollect {
  std::vector<std::uint64_t> Pcs;  // already moved back into the call for return addresses
  int Max;
};

int OnFrame(Dwfl_Frame* frame, void* arg) {
  auto* collect = static_cast<TCollect*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
  // An activation (the faulting frame, a signal frame) is at its instruction;
  // the others are return addresses, whose call is one byte back.
  collect->Pcs.push_back(activation || pc == 0 ? pc : pc - 1);
  return static_cast<int>(collect->Pcs.size()) >= collect->Max ? DWARF_CB_ABORT : DWARF_CB_OK;
}

}  // namespace

struct TSymbolizer::TModuleData {
  bool Lines = false;                 // the module's file carries .debug_line
  std::optional<TDebugData> Compact;  // the build's compact data, where the DWARF lines are gone
  GElf_Addr Bias = 0;
};

// libdwfl takes the thread callbacks and their argument once per session;
// Unwind points it at the thread of the moment.
struct TSymbolizer::TThreadArg : TThreadRegs {
  TPageCache Pages;
};

TSymbolizer::TSymbolizer(int pid, TProcessMemory memFd)
    : FPid(pid), FMemFd(memFd), FThread(std::make_unique<TThreadArg>()) {
  FDwfl = dwfl_begin(&kCallbacks);
  if (!FDwfl) return;
  dwfl_report_begin(FDwfl);
  if (dwfl_linux_proc_report(FDwfl, pid) != 0 || dwfl_report_end(FDwfl, nullptr, nullptr) != 0) {
    dwfl_end(FDwfl);
    FDwfl = nullptr;
  }
}

TSymbolizer::~TSymbolizer() {
  if (FDwfl) dwfl_end(FDwfl);
}

bool TSymbolizer::Ok() const { return FDwfl != nullptr; }

TSymbolizer::TModuleData& TSymbolizer::DataOf(Dwfl_Module* module) {
  std::unique_ptr<TModuleData>& data = FModules[module];
  if (data) return *data;
  data = std::make_unique<TModuleData>();
  TCarried carried = CarriedBy(module);
  data->Lines = carried.Lines;
  dwfl_module_getelf(module, &data->Bias);
  // The build's compact data, where the module has it, in place of its
  // DWARF: it reads in about 2 ms, where the program's DWARF (compressed,
  // and 15 MB whole) takes libdw a hundred. It covers the program's own
  // units; code from elsewhere has no lines then, as in a stripped program.
  if (carried.Compact) {
    const char* mainFile = nullptr;
    const char* name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
    if (mainFile || name) data->Compact = TDebugData::Read(std::string(mainFile ? mainFile : name));
  }
  return *data;
}

TFrame TSymbolizer::NameOnce(std::uint64_t pc) {
  TFrame frame;
  frame.Pc = pc;
  Dwfl_Module* module = FDwfl ? dwfl_addrmodule(FDwfl, pc) : nullptr;
  if (!module) return frame;
  const char* mainFile = nullptr;
  Dwarf_Addr start = 0;
  const char* name = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, &mainFile, nullptr);
  frame.Module = BaseName(mainFile ? mainFile : name);
  frame.ModuleStart = start;
  GElf_Off offset = 0;
  GElf_Sym symbol;
  if (const char* function = dwfl_module_addrinfo(module, pc, &offset, &symbol, nullptr, nullptr, nullptr)) {
    frame.Function = Demangle(function);
    frame.Offset = offset;
    if (symbol.st_size) frame.FunctionEnd = pc - offset + symbol.st_size;
  }
  TModuleData& data = DataOf(module);
  TDebugHit hit;
  if (data.Compact && data.Compact->Lookup(pc - data.Bias, &hit) && !hit.File.empty()) {
    if (frame.Function.empty() && !hit.Function.empty()) {
      frame.Function = hit.Function;
      frame.Offset = pc - data.Bias - hit.FunctionStart;
      frame.FunctionEnd = hit.FunctionEnd + data.Bias;
    }
    frame.File = hit.File;
    frame.Line = hit.Line;
    if (hit.FunctionFile == hit.File) frame.FunctionLine = hit.FunctionLine;
  } else if (data.Lines && !data.Compact) {
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
      int lineNo = 0;
      if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
        frame.File = file;
        frame.Line = lineNo;
        frame.FunctionLine = FunctionLineAt(module, pc, frame.File);
      }
    }
  }
  return frame;
}

std::vector<TFrame> TSymbolizer::Unwind(int tid, const TCpuState& cpu, int maxFrames) {
  TCollect collect{{}, maxFrames};
  if (FDwfl && FMemFd >= 0) {
    TThreadRegs& regs = *FThread;
    regs = {tid, &cpu, FMemFd, false, &FThread->Pages};
    if (!FAttached) FAttached = dwfl_attach_state(FDwfl, nullptr, FPid, &kThreadCallbacks, &regs);
    if (FAttached) dwfl_getthread_frames(FDwfl, tid, OnFrame, &collect);
    regs.Cpu = nullptr;
  }
  if (collect.Pcs.empty()) collect.Pcs.push_back(cpu.Regs[16]);
  std::vector<TFrame> frames;
  for (std::uint64_t pc : collect.Pcs) frames.push_back(Name(pc));
  return frames;
}

TSourceLine TSymbolizer::LineOf(std::uint64_t pc) {
  Dwfl_Module* module = FDwfl ? dwfl_addrmodule(FDwfl, pc) : nullptr;
  if (!module) return {};
  TModuleData& data = DataOf(module);
  TDebugHit hit;
  if (data.Compact) {
    if (data.Compact->Lookup(pc - data.Bias, &hit) && !hit.File.empty()) return {hit.File, hit.Line};
  } else if (data.Lines) {
    int lineNo = 0;
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc))
      if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr))
        return {file, lineNo};
  }
  return {};
}

}  // namespace crashreport

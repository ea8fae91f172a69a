// Names and call stacks on Windows, read from another process (or this one)
// through ReadProcessMemory: the modules from the process's module list,
// their export tables and, on x86-64, their unwind tables, as the loader
// mapped them; the program's own functions and lines from its compact debug
// data, read from its file.
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "classlib/windows.h"
#include "crashreport/debug_data.h"
#include "crashreport/symbols.h"
#include "machine_text_p.h"

namespace crashreport {
namespace {

constexpr std::uint64_t kPage = 4096;

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Little-endian fields of bytes read from the process.
template <class T>
T Field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  T value{};
  if (at <= bytes.size() && sizeof value <= bytes.size() - at)
    std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct TExport {
  std::uint32_t Rva = 0;
  std::string Name;
};

// One entry of a module's exception directory: a function's code [Begin,
// End) and its unwind information, all relative to the module's base.
struct TRuntimeFunction {
  std::uint32_t Begin = 0;
  std::uint32_t End = 0;
  std::uint32_t UnwindInfo = 0;
};

}  // namespace

struct TSymbolizer::TProcess {
  struct TModule {
    std::uint64_t Base = 0;
    std::uint64_t Size = 0;
    std::string Path;
    std::string Name;  // the file's name
    bool TablesRead = false;
    std::vector<TExport> Exports;             // by Rva
    std::vector<TRuntimeFunction> Functions;  // by Begin (x86-64)
    bool CompactRead = false;
    std::optional<TDebugData> Compact;
    std::uint64_t CompactBias = 0;  // the data's addresses are relative to the image base
  };

  HANDLE Handle = nullptr;
  bool Owned = false;
  bool Listed = false;
  std::vector<TModule> Modules;  // by Base
  // Pages of memory read while unwinding, each once (null: unreadable). The
  // threads are paused: the memory does not change while a report is made.
  std::map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> Pages;

  // Reads size bytes at address whole, or nothing.
  bool Read(std::uint64_t address, void* out, std::size_t size) {
    int error = 0;
    return Handle && detail::ReadProcessBytes(Handle, address, out, size, &error) == size;
  }
  std::vector<std::uint8_t> ReadBytes(std::uint64_t address, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (!Read(address, bytes.data(), size)) bytes.clear();
    return bytes;
  }

  // A word of the stack (a pointer of the target), through the page cache.
  bool ReadWord(std::uint64_t address, std::uint64_t* value) {
    *value = 0;
    constexpr std::size_t kWord = sizeof(void*);
    std::uint64_t page = address & ~(kPage - 1), offset = address - page;
    if (offset + kWord > kPage) return Read(address, value, kWord);
    auto [at, added] = Pages.try_emplace(page);
    if (added) {
      auto bytes = std::make_unique<std::uint8_t[]>(kPage);
      if (Read(page, bytes.get(), kPage)) at->second = std::move(bytes);
    }
    if (!at->second) return false;
    std::memcpy(value, at->second.get() + offset, kWord);
    return true;
  }

  void List() {
    Listed = true;
    if (!Handle) return;
    std::vector<HMODULE> handles(256);
    DWORD needed = 0;
    for (;;) {
      if (!EnumProcessModulesEx(Handle, handles.data(), static_cast<DWORD>(handles.size() * sizeof(HMODULE)),
                                &needed, LIST_MODULES_ALL))
        return;
      if (needed <= handles.size() * sizeof(HMODULE)) break;
      handles.resize(needed / sizeof(HMODULE) + 16);
    }
    handles.resize(needed / sizeof(HMODULE));
    for (HMODULE module : handles) {
      MODULEINFO info{};
      if (!GetModuleInformation(Handle, module, &info, sizeof info)) continue;
      wchar_t path[MAX_PATH * 4];
      DWORD length = GetModuleFileNameExW(Handle, module, path, static_cast<DWORD>(std::size(path)));
      TModule m;
      m.Base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
      m.Size = info.SizeOfImage;
      m.Path = classlib::Narrow(std::wstring(path, length));
      m.Name = BaseName(m.Path);
      Modules.push_back(std::move(m));
    }
    std::sort(Modules.begin(), Modules.end(),
              [](const TModule& a, const TModule& b) { return a.Base < b.Base; });
  }

  TModule* ModuleAt(std::uint64_t address) {
    if (!Listed) List();
    auto after = std::upper_bound(Modules.begin(), Modules.end(), address,
                                  [](std::uint64_t a, const TModule& m) { return a < m.Base; });
    if (after == Modules.begin()) return nullptr;
    TModule& m = *(after - 1);
    return address - m.Base < m.Size ? &m : nullptr;
  }

  // The export table and, on x86-64, the exception directory of module m,
  // read from the image as mapped.
  void ReadTables(TModule& m) {
    if (m.TablesRead) return;
    m.TablesRead = true;
    std::vector<std::uint8_t> dos = ReadBytes(m.Base, 64);
    if (Field<std::uint16_t>(dos, 0) != 0x5a4d) return;  // "MZ"
    std::uint32_t nt = Field<std::uint32_t>(dos, 0x3c);
    std::vector<std::uint8_t> headers = ReadBytes(m.Base + nt, 24 + 240);
    if (Field<std::uint32_t>(headers, 0) != 0x4550) return;  // "PE\0\0"
    std::uint16_t magic = Field<std::uint16_t>(headers, 24);
    std::size_t directories = 24 + (magic == 0x20b ? 112 : 96);
    std::uint32_t count = Field<std::uint32_t>(headers, directories - 4);
    auto directory = [&](std::uint32_t index, std::uint32_t* rva, std::uint32_t* size) {
      *rva = index < count ? Field<std::uint32_t>(headers, directories + 8 * index) : 0;
      *size = index < count ? Field<std::uint32_t>(headers, directories + 8 * index + 4) : 0;
      return *rva != 0 && *size != 0 && *rva < m.Size && *size <= m.Size - *rva;
    };
    std::uint32_t rva = 0, size = 0;
    if (directory(IMAGE_DIRECTORY_ENTRY_EXPORT, &rva, &size)) ReadExports(m, rva, size);
#ifdef _WIN64
    if (directory(IMAGE_DIRECTORY_ENTRY_EXCEPTION, &rva, &size)) {
      std::vector<std::uint8_t> table = ReadBytes(m.Base + rva, size - size % 12);
      for (std::size_t at = 0; at + 12 <= table.size(); at += 12) {
        TRuntimeFunction f{Field<std::uint32_t>(table, at), Field<std::uint32_t>(table, at + 4),
                           Field<std::uint32_t>(table, at + 8)};
        if (f.Begin < f.End && f.End <= m.Size) m.Functions.push_back(f);
      }
      std::sort(m.Functions.begin(), m.Functions.end(),
                [](const TRuntimeFunction& a, const TRuntimeFunction& b) { return a.Begin < b.Begin; });
    }
#endif
  }

  void ReadExports(TModule& m, std::uint32_t dirRva, std::uint32_t dirSize) {
    // The directory with its tables and names, which the linker puts together.
    std::vector<std::uint8_t> dir = ReadBytes(m.Base + dirRva, std::min<std::uint32_t>(dirSize, 1 << 24));
    if (dir.size() < 40) return;
    auto at = [&](std::uint32_t rva) { return rva >= dirRva ? std::size_t{rva - dirRva} : dir.size(); };
    std::uint32_t functions = Field<std::uint32_t>(dir, 20), names = Field<std::uint32_t>(dir, 24);
    std::size_t addresses = at(Field<std::uint32_t>(dir, 28)), nameTable = at(Field<std::uint32_t>(dir, 32)),
                ordinals = at(Field<std::uint32_t>(dir, 36));
    for (std::uint32_t i = 0; i < names; ++i) {
      if (nameTable + 4 * (i + 1) > dir.size() || ordinals + 2 * (i + 1) > dir.size()) break;
      std::uint16_t ordinal = Field<std::uint16_t>(dir, ordinals + 2 * i);
      if (ordinal >= functions || addresses + 4 * (ordinal + 1) > dir.size()) continue;
      std::uint32_t rva = Field<std::uint32_t>(dir, addresses + 4 * ordinal);
      if (rva == 0 || rva >= m.Size || (rva >= dirRva && rva - dirRva < dirSize)) continue;  // a forwarder
      std::size_t name = at(Field<std::uint32_t>(dir, nameTable + 4 * i));
      if (name >= dir.size()) continue;
      const char* text = reinterpret_cast<const char*>(dir.data() + name);
      m.Exports.push_back({rva, std::string(text, strnlen(text, dir.size() - name))});
    }
    std::sort(m.Exports.begin(), m.Exports.end(),
              [](const TExport& a, const TExport& b) { return a.Rva < b.Rva; });
  }

  TDebugData* CompactOf(TModule& m) {
    if (!m.CompactRead) {
      m.CompactRead = true;
      m.CompactBias = m.Base;
    }
    return m.Compact ? &*m.Compact : nullptr;
  }

#ifdef _WIN64
  const TRuntimeFunction* FunctionAt(TModule& m, std::uint32_t rva) {
    ReadTables(m);
    auto after = std::upper_bound(m.Functions.begin(), m.Functions.end(), rva,
                                  [](std::uint32_t a, const TRuntimeFunction& f) { return a < f.Begin; });
    if (after == m.Functions.begin()) return nullptr;
    const TRuntimeFunction& f = *(after - 1);
    return rva < f.End ? &f : nullptr;
  }

  // Registers by the processor's numbering (rax rcx rdx rbx rsp rbp rsi rdi
  // r8..r15), and rip.
  struct TRegs {
    std::uint64_t R[16] = {};
    std::uint64_t Rip = 0;
  };

  // When the code at rip is an epilog (an optional "add rsp, n" or
  // "lea rsp, [reg + n]", pops, then a return or a jump out of the
  // function), carries it out on regs: the prolog's unwind codes no longer
  // describe the frame there.
  bool UnwindEpilog(TModule& m, const TRuntimeFunction& f, TRegs& regs) {
    std::uint8_t code[64];
    std::uint64_t rip = regs.Rip;
    std::size_t have = std::min<std::uint64_t>(sizeof code, m.Base + f.End - rip);
    if (have == 0 || !Read(rip, code, have)) return false;
    TRegs out = regs;
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return i < have ? code[i] : std::uint8_t{0}; };
    auto s8 = [&](std::size_t i) { return static_cast<std::int64_t>(static_cast<std::int8_t>(byte(i))); };
    auto s32 = [&](std::size_t i) {
      std::int32_t v = 0;
      if (i + 4 <= have) std::memcpy(&v, code + i, 4);
      return static_cast<std::int64_t>(v);
    };
    if (byte(0) == 0x48 && byte(1) == 0x83 && byte(2) == 0xc4) {  // add rsp, imm8
      out.R[4] += s8(3);
      at = 4;
    } else if (byte(0) == 0x48 && byte(1) == 0x81 && byte(2) == 0xc4) {  // add rsp, imm32
      out.R[4] += s32(3);
      at = 7;
    } else if ((byte(0) & 0xfe) == 0x48 && byte(1) == 0x8d && (byte(2) & 0x38) == 0x20 &&
               (byte(2) & 7) != 4) {
      // lea rsp, [reg + disp]
      int base = (byte(2) & 7) + ((byte(0) & 1) ? 8 : 0);
      std::uint8_t mod = byte(2) >> 6;
      if (mod == 1) {
        out.R[4] = regs.R[base] + s8(3);
        at = 4;
      } else if (mod == 2) {
        out.R[4] = regs.R[base] + s32(3);
        at = 7;
      } else {
        return false;
      }
    }
    for (;;) {
      std::uint8_t b = byte(at);
      if (b >= 0x58 && b <= 0x5f) {
        if (!ReadWord(out.R[4], &out.R[b - 0x58])) return false;
        out.R[4] += 8;
        at += 1;
      } else if (b == 0x41 && byte(at + 1) >= 0x58 && byte(at + 1) <= 0x5f) {
        if (!ReadWord(out.R[4], &out.R[8 + byte(at + 1) - 0x58])) return false;
        out.R[4] += 8;
        at += 2;
      } else if (b == 0xc3 || (b == 0xf3 && byte(at + 1) == 0xc3)) {
        break;
      } else if (b == 0xe9 && at + 5 <= have) {  // a tail call: a jump out of the function
        std::uint64_t target = rip + at + 5 + static_cast<std::uint64_t>(s32(at + 1));
        if (target >= m.Base + f.Begin && target < m.Base + f.End) return false;
        break;
      } else {
        return false;
      }
    }
    if (!ReadWord(out.R[4], &out.Rip)) return false;
    out.R[4] += 8;
    regs = out;
    return true;
  }

  // One frame up from regs, by the unwind codes of the function that holds
  // regs.Rip (lookup: the address looked up, one byte back for a return
  // address). False where unwinding ends.
  bool Step(TRegs& regs, std::uint64_t lookup) {
    TModule* m = ModuleAt(lookup);
    const TRuntimeFunction* f = m ? FunctionAt(*m, static_cast<std::uint32_t>(lookup - m->Base)) : nullptr;
    if (!f) {  // a leaf function: the return address is at rsp
      if (!ReadWord(regs.R[4], &regs.Rip)) return false;
      regs.R[4] += 8;
      return true;
    }
    if (regs.Rip < m->Base + f->End && UnwindEpilog(*m, *f, regs)) return true;
    // Within the prolog only the codes of the instructions already run apply.
    std::uint64_t offset = regs.Rip - (m->Base + f->Begin);
    TRuntimeFunction function = *f;
    bool machineFrame = false;
    for (int chain = 0; chain < 32; ++chain) {
      std::vector<std::uint8_t> info = ReadBytes(m->Base + function.UnwindInfo, 4);
      if (info.size() < 4) return false;
      std::uint8_t flags = info[0] >> 3, prologSize = info[1], codes = info[2];
      std::uint8_t frameReg = info[3] & 15, frameOffset = info[3] >> 4;
      std::vector<std::uint8_t> all =
          ReadBytes(m->Base + function.UnwindInfo, 4 + 2 * ((codes + 1) & ~1) + 12);
      if (all.size() < 4u + 2 * codes) return false;
      std::uint64_t prologOffset = chain == 0 && offset < prologSize ? offset : ~std::uint64_t{0};
      auto slot = [&](int i) { return Field<std::uint16_t>(all, 4 + 2 * static_cast<std::size_t>(i)); };
      // Where saved registers are addressed from: the frame register's base
      // once the prolog has set it, else rsp.
      std::uint64_t frame = regs.R[4];
      for (int i = 0; i < codes; ++i)
        if ((slot(i) >> 8 & 15) == 3 && prologOffset >= (slot(i) & 0xff))
          frame = regs.R[frameReg] - 16 * std::uint64_t{frameOffset};
      for (int i = 0; i < codes;) {
        std::uint16_t op = slot(i);
        std::uint8_t codeOffset = op & 0xff, kind = op >> 8 & 15, opInfo = op >> 12;
        int size = kind == 1                             ? (opInfo ? 3 : 2)
                   : kind == 4 || kind == 8 || kind == 6 ? 2
                   : kind == 5 || kind == 9 || kind == 7 ? 3
                                                         : 1;
        bool run = prologOffset >= codeOffset;
        if (run) {
          switch (kind) {
            case 0:  // push a non-volatile register
              if (!ReadWord(regs.R[4], &regs.R[opInfo])) return false;
              regs.R[4] += 8;
              break;
            case 1:  // a large allocation
              regs.R[4] += opInfo ? (std::uint64_t{slot(i + 1)} | std::uint64_t{slot(i + 2)} << 16)
                                  : std::uint64_t{slot(i + 1)} * 8;
              break;
            case 2:  // a small allocation
              regs.R[4] += opInfo * 8 + 8;
              break;
            case 3:  // the frame register set
              regs.R[4] = frame;
              break;
            case 4:  // a register saved in the frame
              if (!ReadWord(frame + std::uint64_t{slot(i + 1)} * 8, &regs.R[opInfo])) return false;
              break;
            case 5:
              if (!ReadWord(frame + (std::uint64_t{slot(i + 1)} | std::uint64_t{slot(i + 2)} << 16),
                            &regs.R[opInfo]))
                return false;
              break;
            case 10: {  // a machine frame (an interrupt or exception)
              std::uint64_t sp = regs.R[4] + (opInfo ? 8 : 0);
              if (!ReadWord(sp, &regs.Rip) || !ReadWord(sp + 24, &regs.R[4])) return false;
              machineFrame = true;
              break;
            }
            default:  // xmm registers saved: not shown
              break;
          }
        }
        i += size;
      }
      if (!(flags & UNW_FLAG_CHAININFO)) break;
      std::size_t chained = 4 + 2 * ((codes + 1) & ~1);
      function = {Field<std::uint32_t>(all, chained), Field<std::uint32_t>(all, chained + 4),
                  Field<std::uint32_t>(all, chained + 8)};
      if (all.size() < chained + 12) return false;
    }
    if (machineFrame) return true;
    if (!ReadWord(regs.R[4], &regs.Rip)) return false;
    regs.R[4] += 8;
    return true;
  }
#endif
};

TSymbolizer::TSymbolizer(int pid, TProcessMemory memory) : FProcess(std::make_unique<TProcess>()) {
  FProcess->Handle = static_cast<HANDLE>(memory);
  if (!FProcess->Handle) {
    FProcess->Handle =
        OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
    FProcess->Owned = FProcess->Handle != nullptr;
  }
  FProcess->List();
}

TSymbolizer::~TSymbolizer() {
  if (FProcess->Owned) CloseHandle(FProcess->Handle);
}

bool TSymbolizer::Ok() const { return !FProcess->Modules.empty(); }

TFrame TSymbolizer::NameOnce(std::uint64_t pc) {
  TFrame frame;
  frame.Pc = pc;
  TProcess::TModule* m = FProcess->ModuleAt(pc);
  if (!m) return frame;
  frame.Module = m->Name;
  frame.ModuleStart = m->Base;
  TDebugHit hit;
  if (TDebugData* data = FProcess->CompactOf(*m); data && data->Lookup(pc - m->CompactBias, &hit)) {
    if (!hit.Function.empty()) {
      frame.Function = hit.Function;
      frame.Offset = pc - m->CompactBias - hit.FunctionStart;
      frame.FunctionEnd = hit.FunctionEnd + m->CompactBias;
    }
    frame.File = hit.File;
    frame.Line = hit.Line;
    if (hit.FunctionFile == hit.File) frame.FunctionLine = hit.FunctionLine;
    if (!frame.Function.empty()) return frame;
  }
  FProcess->ReadTables(*m);
  std::uint64_t rva = pc - m->Base;
  auto after = std::upper_bound(m->Exports.begin(), m->Exports.end(), rva,
                                [](std::uint64_t a, const TExport& e) { return a < e.Rva; });
  if (after != m->Exports.begin()) {
    frame.Function = (after - 1)->Name;
    frame.Offset = rva - (after - 1)->Rva;
  }
  return frame;
}

std::vector<TFrame> TSymbolizer::Unwind(int, const TCpuState& cpu, int maxFrames) {
  std::vector<std::uint64_t> pcs{cpu.Regs[kCpuPc]};
#ifdef _WIN64
  // From the DWARF order to the processor's numbering.
  constexpr int kFromDwarf[16] = {0, 2, 1, 3, 6, 7, 5, 4, 8, 9, 10, 11, 12, 13, 14, 15};
  TProcess::TRegs regs;
  for (int i = 0; i < 16; ++i) regs.R[kFromDwarf[i]] = cpu.Regs[i];
  regs.Rip = cpu.Regs[16];
  std::uint64_t lookup = regs.Rip;
  while (static_cast<int>(pcs.size()) < maxFrames) {
    std::uint64_t sp = regs.R[4];
    if (!FProcess->Step(regs, lookup) || regs.Rip == 0 || regs.R[4] <= sp) break;
    pcs.push_back(regs.Rip - 1);  // a return address: the call is one byte back
    lookup = regs.Rip - 1;
  }
#else
  // By frame pointers: [ebp] the caller's ebp, [ebp + 4] the return address.
  std::uint64_t ebp = cpu.Regs[5], sp = cpu.Regs[4];
  while (static_cast<int>(pcs.size()) < maxFrames && ebp >= sp && ebp % 4 == 0) {
    std::uint64_t next = 0, ret = 0;
    if (!FProcess->ReadWord(ebp, &next) || !FProcess->ReadWord(ebp + 4, &ret) || ret == 0) break;
    pcs.push_back(ret - 1);
    sp = ebp + 8;
    if (next <= ebp) break;
    ebp = next;
  }
#endif
  std::vector<TFrame> frames;
  for (std::uint64_t pc : pcs) frames.push_back(Name(pc));
  return frames;
}

TSourceLine TSymbolizer::LineOf(std::uint64_t pc) {
  TProcess::TModule* m = FProcess->ModuleAt(pc);
  TDebugData* data = m ? FProcess->CompactOf(*m) : nullptr;
  TDebugHit hit;
  if (data && data->Lookup(pc - m->CompactBias, &hit) && !hit.File.empty()) return {hit.File, hit.Line};
  return {};
}

}  // namespace crashreport

// The machine sections' text, the same on every platform; reading the
// process's memory, Capstone and source files are the platform's
// (machine_text_p.h).
#include "crashreport/machine_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "machine_text_p.h"

namespace crashreport {
namespace {

constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};
// The longest x86 instruction.
constexpr std::uint64_t kMaxInsnBytes = 15;
// Addresses and stack words are as wide as the target's pointers.
constexpr int kAddressDigits = 2 * static_cast<int>(sizeof(void*));
constexpr std::size_t kWordBytes = sizeof(void*);

using detail::MemoryErrorText;

std::string Hex16(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIx64, kAddressDigits, value);
  return text;
}

// Bytes read from the process at Base on, up to where reading stopped.
struct TMemory {
  std::uint64_t Base = 0;
  std::vector<std::uint8_t> Bytes;
  int Error = 0;  // why reading stopped at Base + Bytes.size(), 0 when everything asked for was read

  std::uint64_t End() const { return Base + Bytes.size(); }
};

// Reads up to want bytes at address, stopping at the first byte that cannot
// be read. A read may stop short at a page that fails, so a short read is
// retried from where it ended to learn the reason.
TMemory ReadMemory(TProcessMemory memory, std::uint64_t address, std::uint64_t want) {
  TMemory result;
  result.Base = address;
  if (want > kMaxU64 - address) want = kMaxU64 - address + 1;  // a range past 2^64 ends there
  std::uint64_t done = 0;
  while (done < want) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(want - done, 65536));
    std::size_t old = result.Bytes.size();
    result.Bytes.resize(old + chunk);
    int error = 0;
    std::size_t n =
        detail::ReadProcessBytes(memory, address + done, result.Bytes.data() + old, chunk, &error);
    result.Bytes.resize(old + n);
    if (n == 0) {
      result.Error = error;
      break;
    }
    done += n;
  }
  return result;
}

// The readable part of [from, to) that ends at to, found page by page from
// the top: memory below a function can end anywhere.
TMemory ReadMemoryBelow(TProcessMemory fd, std::uint64_t from, std::uint64_t to) {
  std::vector<std::vector<std::uint8_t>> pages;
  std::uint64_t at = to;
  while (at > from) {
    std::uint64_t pageStart = std::max(from, (at - 1) & ~std::uint64_t{4095});
    TMemory page = ReadMemory(fd, pageStart, at - pageStart);
    if (page.Error != 0) break;
    pages.push_back(std::move(page.Bytes));
    at = pageStart;
  }
  TMemory memory;
  memory.Base = at;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page)
    memory.Bytes.insert(memory.Bytes.end(), page->begin(), page->end());
  return memory;
}

// ---- registers

struct TRegisterName {
  const char* Name;
  int Index;  // in TCpuState::Regs
};
#if defined(_WIN32) && !defined(_WIN64)
constexpr TRegisterName kRegisterOrder[] = {
    {"eax", 0}, {"ebx", 3}, {"ecx", 1}, {"edx", 2}, {"esi", 6}, {"edi", 7}, {"ebp", 5}, {"esp", 4},
};
constexpr const char* kPcName = "eip";
constexpr const char* kFlagsName = "eflags";
#else
constexpr TRegisterName kRegisterOrder[] = {
    {"rax", 0}, {"rbx", 3}, {"rcx", 2},  {"rdx", 1},  {"rsi", 4},  {"rdi", 5},  {"rbp", 6},  {"rsp", 7},
    {"r8", 8},  {"r9", 9},  {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15},
};
constexpr const char* kPcName = "rip";
constexpr const char* kFlagsName = "rflags";
#endif

// rflags bits by name (Intel SDM vol. 1, 3.4.3); IOPL (bits 12-13) apart.
constexpr struct {
  const char* Name;
  int Bit;
} kFlags[] = {
    {"CF", 0},  {"PF", 2},  {"AF", 4},  {"ZF", 6},  {"SF", 7},  {"TF", 8},   {"IF", 9},   {"DF", 10},
    {"OF", 11}, {"NT", 14}, {"RF", 16}, {"VM", 17}, {"AC", 18}, {"VIF", 19}, {"VIP", 20}, {"ID", 21},
};

std::string FlagNames(std::uint64_t flags) {
  std::string names;
  auto add = [&names](const std::string& name) { names += (names.empty() ? "" : " ") + name; };
  for (const auto& flag : kFlags) {
    if (flag.Bit == 14 && (flags >> 12 & 3) != 0) add("IOPL=" + std::to_string(flags >> 12 & 3));
    if (flags >> flag.Bit & 1) add(flag.Name);
  }
  return names;
}

// ---- disassembly

struct TInsn {
  std::uint64_t Address = 0;
  std::size_t Size = 0;
  std::uint8_t Bytes[16] = {};
  std::string Mnemonic;  // "(bad)" for a byte that starts no instruction
  std::string Operands;
};

enum class TStep { Insn, Bad, End };

// Capstone in the target's mode (x86-64 or x86-32) with its default Intel
// syntax, with one instruction buffer reused for every step
// (cs_disasm_iter).
class TDecoder {
 public:
  TDecoder() : FCs(detail::Capstone()) {
    if (!FCs.Open) return;
    FError = FCs.Open(CS_ARCH_X86, sizeof(void*) == 8 ? CS_MODE_64 : CS_MODE_32, &FHandle);
    if (FError == CS_ERR_OK) {
      FOpen = true;
      FInsn = FCs.Malloc(FHandle);
      if (!FInsn) FError = FCs.Errno(FHandle);
    }
  }
  ~TDecoder() {
    if (FInsn) FCs.Free(FInsn, 1);
    if (FOpen) FCs.Close(&FHandle);
  }
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  bool Ok() const { return FInsn != nullptr; }
  std::string Error() const { return FCs.Open ? FCs.StrError(FError) : FCs.Error; }

  // The instruction at address in code. End when code ends before an
  // instruction does (it may be a whole one in memory that was not read);
  // Bad, as a one-byte "(bad)", when at least the longest instruction's
  // bytes are there and they start no instruction.
  TStep Step(const TMemory& code, std::uint64_t address, TInsn& out) {
    if (address < code.Base || address >= code.End()) return TStep::End;
    std::size_t offset = static_cast<std::size_t>(address - code.Base);
    const std::uint8_t* bytes = code.Bytes.data() + offset;
    std::size_t size = std::min<std::size_t>(code.Bytes.size() - offset, kMaxInsnBytes);
    const std::uint8_t* at = bytes;
    std::uint64_t where = address;
    out.Address = address;
    if (FCs.DisasmIter(FHandle, &at, &size, &where, FInsn)) {
      out.Size = FInsn->size;
      std::memcpy(out.Bytes, FInsn->bytes, std::min<std::size_t>(FInsn->size, sizeof out.Bytes));
      out.Mnemonic = FInsn->mnemonic;
      out.Operands = FInsn->op_str;
      return TStep::Insn;
    }
    if (code.Bytes.size() - offset < kMaxInsnBytes) return TStep::End;
    out.Size = 1;
    out.Bytes[0] = bytes[0];
    out.Mnemonic = "(bad)";
    out.Operands.clear();
    return TStep::Bad;
  }

 private:
  const detail::TCapstone& FCs;
  csh FHandle = 0;
  cs_err FError = CS_ERR_OK;
  bool FOpen = false;
  cs_insn* FInsn = nullptr;
};

// One line of the listing: an instruction or a text line (a note, a source
// line, a line about memory that cannot be read).
struct TRow {
  bool IsInsn = false;
  bool Marked = false;
  TInsn Insn;
  std::string Text;
};

// Source files by path, read once (detail::ReadSourceFile says which).
class TSourceFiles {
 public:
  // The text of line (from 1) of file, trimmed, "" when it cannot be had.
  std::string LineText(const std::string& file, int line) {
    auto found = FFiles.find(file);
    if (found == FFiles.end()) found = FFiles.emplace(file, Read(file)).first;
    const std::vector<std::string>& lines = found->second;
    if (line < 1 || static_cast<std::size_t>(line) > lines.size()) return {};
    return Clean(lines[static_cast<std::size_t>(line) - 1]);
  }

 private:
  static std::vector<std::string> Read(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = detail::ReadSourceFile(path);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // Trimmed, control characters shown as '?', at most 160 bytes.
  static std::string Clean(std::string text) {
    for (char& c : text) {
      if (c == '\t' || c == '\r')
        c = ' ';
      else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        c = '?';
    }
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.size() > 160) text = text.substr(0, 157) + "...";
    return text;
  }

  std::map<std::string, std::vector<std::string>> FFiles;
};

std::string BytesText(const TInsn& insn) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < insn.Size && i < sizeof insn.Bytes; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", insn.Bytes[i]);
    text += byte;
  }
  return text;
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string RenderRows(const std::vector<TRow>& rows, std::uint64_t functionStart, bool format) {
  // Column widths over the whole listing, for Format.
  std::size_t offsetWidth = 0, bytesWidth = 0, mnemonicWidth = 0;
  bool offsets = format && functionStart != 0;
  auto offsetText = [&](const TInsn& insn) {
    if (!offsets || insn.Address < functionStart) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "<+0x%" PRIx64 ">", insn.Address - functionStart);
    return std::string(text);
  };
  for (const TRow& row : rows) {
    if (!row.IsInsn) continue;
    offsetWidth = std::max(offsetWidth, offsetText(row.Insn).size());
    bytesWidth = std::max(bytesWidth, BytesText(row.Insn).size());
    mnemonicWidth = std::max(mnemonicWidth, row.Insn.Mnemonic.size());
  }
  std::string out;
  for (const TRow& row : rows) {
    std::string line;
    if (!row.IsInsn) {
      line = row.Text;
    } else {
      const TInsn& insn = row.Insn;
      line = (row.Marked ? "=> " : "   ") + Hex16(insn.Address);
      if (!format) {
        line += ": " + insn.Mnemonic;
        if (!insn.Operands.empty()) line += " " + insn.Operands;
      } else {
        if (offsetWidth) line += " " + Pad(offsetText(insn), offsetWidth);
        line += "  " + Pad(BytesText(insn), bytesWidth) + "  ";
        line += insn.Operands.empty() ? insn.Mnemonic : Pad(insn.Mnemonic, mnemonicWidth + 1) + insn.Operands;
      }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

std::string FormatRegisters(const TCpuState& cpu, std::optional<std::uint64_t> faultAddress) {
  std::string out;
  char name[8];
  for (std::size_t i = 0; i < std::size(kRegisterOrder); ++i) {
    std::snprintf(name, sizeof name, "%-3s ", kRegisterOrder[i].Name);
    out += (i % 4 == 0 ? " " : "  ") + std::string(name) + Hex16(cpu.Regs[kRegisterOrder[i].Index]);
    if (i % 4 == 3) out += '\n';
  }
  out += std::string(" ") + kPcName + " " + Hex16(cpu.Regs[kCpuPc]);
  if (cpu.HaveFlags) {
    char flags[40];
    std::snprintf(flags, sizeof flags, "  %s 0x%08" PRIx64, kFlagsName, cpu.Flags);
    out += flags;
    std::string names = FlagNames(cpu.Flags);
    if (!names.empty()) out += " (" + names + ")";
  }
  out += '\n';
  if (faultAddress) out += " fault address " + Hex16(*faultAddress) + "\n";
  return out;
}

std::string FormatStackDump(TProcessMemory memFd, std::uint64_t sp, std::size_t bytes) {
  std::string out;
  if (bytes == 0) return out;
  // Read in slices of whole lines, so that a huge request ends where memory
  // does instead of first asking for all of itself.
  constexpr std::uint64_t kSlice = 4096;
  std::uint64_t total = bytes - 1 > kMaxU64 - sp ? kMaxU64 - sp + 1 : bytes;  // ends at 2^64
  for (std::uint64_t done = 0; done < total; done += kSlice) {
    std::uint64_t want = std::min(kSlice, total - done);
    TMemory slice = ReadMemory(memFd, sp + done, want);
    for (std::uint64_t line = 0; line < want && line < slice.Bytes.size(); line += 16) {
      std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(slice.Bytes.size() - line, 16));
      std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(want - line, 16));
      const std::uint8_t* data = slice.Bytes.data() + line;
      // Each word shows its most significant byte first; a byte memory ended
      // before shows as "??", a byte not asked for as blanks.
      std::string hex, chars;
      for (std::size_t word = 0; word < 16 / kWordBytes; ++word) {
        hex += ' ';
        for (std::size_t i = (word + 1) * kWordBytes; i-- > word * kWordBytes;) {
          char byte[4];
          std::snprintf(byte, sizeof byte, "%02x", data[i < have ? i : 0]);
          hex += i < have ? byte : i < asked ? "??" : "  ";
        }
      }
      for (std::size_t i = 0; i < asked; ++i)
        chars += i >= have ? ' ' : data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '.';
      std::string text = Hex16(sp + done + line) + ":" + hex + "  " + chars;
      text.erase(text.find_last_not_of(' ') + 1);
      out += text + "\n";
    }
    if (slice.Error != 0) {
      std::uint64_t at = slice.End();
      out += at == sp ? "(the stack pointer " + Hex16(sp) +
                            " cannot be read: " + MemoryErrorText(slice.Error) + ")\n"
                      : "(memory ends at " + Hex16(at) + ": " + MemoryErrorText(slice.Error) + ")\n";
      break;
    }
  }
  return out;
}

std::string FormatDisassembly(TProcessMemory memFd, std::uint64_t pc, std::uint64_t functionStart,
                              std::uint64_t functionEnd, const TDisasmOptions& options,
                              const TLineLookup& lines) {
  const std::uint64_t limit = options.Limit > 0 ? static_cast<std::uint64_t>(options.Limit) : 0;
  auto cannotRead = [](std::uint64_t at, int error) {
    return "(the code at " + Hex16(at) + " cannot be read: " + MemoryErrorText(error) + ")";
  };

  // The marked instruction and Limit after it, whatever their lengths.
  TMemory code = ReadMemory(memFd, pc, std::min(kMaxDisasmBytes, (limit + 2) * kMaxInsnBytes));
  if (code.Bytes.empty()) return "   " + cannotRead(pc, code.Error) + "\n";
  TDecoder decoder;
  if (!decoder.Ok()) return "   (the disassembler cannot start: " + decoder.Error() + ")\n";

  std::vector<TInsn> before;
  std::uint64_t marked = pc;  // the marked instruction's address
  std::string guessed;        // why the boundaries before pc are a guess, "" when they are not
  std::string note;           // the line that says so
  bool startUsable = functionStart != 0 && functionStart <= pc;
  if (startUsable && pc - functionStart <= kMaxDecodeFromStart) {
    TMemory head = ReadMemory(memFd, functionStart, pc - functionStart);
    if (head.Error == 0) {
      head.Bytes.insert(head.Bytes.end(), code.Bytes.begin(), code.Bytes.end());
      head.Error = code.Error;
      code = std::move(head);
      TInsn insn;
      std::uint64_t at = functionStart;
      while (decoder.Step(code, at, insn) != TStep::End && at + insn.Size <= pc) {
        before.push_back(insn);
        at += insn.Size;
      }
      marked = at;  // at pc, or the start of the instruction that holds pc
    } else {
      guessed = "the code from the function's start " + Hex16(functionStart) + " cannot be read";
    }
  } else if (functionStart == 0) {
    guessed = "the function's start is unknown";
  } else if (startUsable) {
    guessed = "the function's start " + Hex16(functionStart) + " is too far back";
  } else {
    guessed = "the function's start " + Hex16(functionStart) + " is above it";
  }

  if (!guessed.empty() && limit > 0) {
    // Try each start in a window before pc: from offset i the decoder's
    // next boundary is fixed, so "lands on pc" is worked out once per offset,
    // from pc downward. Instructions resynchronise within a few, so the
    // farthest start that lands agrees with the true boundaries near pc.
    std::uint64_t window = std::min(kMaxDisasmBytes, limit * 16 + 64);
    std::uint64_t from = pc > window ? pc - window : 0;
    if (startUsable) from = std::max(from, functionStart);
    TMemory head = ReadMemoryBelow(memFd, from, pc);
    std::size_t count = head.Bytes.size();
    head.Bytes.insert(head.Bytes.end(), code.Bytes.begin(), code.Bytes.end());
    head.Error = code.Error;
    code = std::move(head);
    std::vector<char> lands(count + 1, 0);
    lands[count] = 1;
    TInsn insn;
    std::size_t first = count;
    for (std::size_t i = count; i-- > 0;) {
      lands[i] = decoder.Step(code, code.Base + i, insn) == TStep::Insn && i + insn.Size <= count &&
                 lands[i + insn.Size];
      if (lands[i]) first = i;
    }
    for (std::uint64_t at = code.Base + first; at < pc; at += insn.Size) {
      decoder.Step(code, at, insn);
      before.push_back(insn);
    }
    if (!before.empty())
      note = "(the instructions before " + Hex16(pc) + " start at guessed boundaries: " + guessed + ")";
    else if (count > 0)
      note = "(no instruction boundary before " + Hex16(pc) + " was found: " + guessed + ")";
  }

  std::vector<TRow> rows;
  if (!note.empty()) rows.push_back({false, false, {}, "   " + note});
  if (before.size() > limit) before.erase(before.begin(), before.end() - static_cast<std::ptrdiff_t>(limit));
  for (const TInsn& insn : before) rows.push_back({true, false, insn, {}});
  TInsn insn;
  for (std::uint64_t at = marked, shown = 0; shown <= limit; ++shown) {
    if (shown > 0 && functionEnd > pc && at >= functionEnd) break;
    if (decoder.Step(code, at, insn) == TStep::End) {
      if (code.Error != 0) rows.push_back({false, false, {}, "   " + cannotRead(code.End(), code.Error)});
      break;
    }
    rows.push_back({true, at == marked, insn, {}});
    at += insn.Size;
  }

  if (lines) {
    // Source lines before the instructions where the line changes.
    TSourceFiles sources;
    std::vector<TRow> withLines;
    TSourceLine previous;
    for (TRow& row : rows) {
      if (row.IsInsn) {
        TSourceLine source = lines(row.Insn.Address);
        if (source.File != previous.File || source.Line != previous.Line) {
          if (!source.File.empty()) {
            std::string text = sources.LineText(source.File, source.Line);
            withLines.push_back(
                {false,
                 false,
                 {},
                 "  " + source.File + ":" + std::to_string(source.Line) + (text.empty() ? "" : "  " + text)});
          }
          previous = source;
        }
      }
      withLines.push_back(std::move(row));
    }
    rows = std::move(withLines);
  }
  return RenderRows(rows, startUsable ? functionStart : 0, options.Format);
}

}  // namespace crashreport

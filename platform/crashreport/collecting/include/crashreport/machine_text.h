// The machine sections of a crash report: the failing thread's registers, a
// dump of its stack and the code around the failing instruction, as text.
// Qt-free. Nothing here is async-signal-safe: the functions allocate, and the
// disassembly reads source files. The crash helper calls them from outside
// the crashed process, whose memory it reads through a TProcessMemory: on
// Linux an open /proc/<pid>/mem descriptor (pread, so the descriptor's
// offset is left alone), on Windows a process handle (ReadProcessMemory). Bad input never faults or hangs:
// memory that cannot be read, an address near either end of the address space or bounds that make no sense
// give a line saying so, never a read outside the buffers here.
//
// Memory is read as a debugger reads it: /proc/<pid>/mem reaches pages the
// process itself may not read (PROT_NONE), and fails only where nothing is
// mapped (or for addresses at or above 2^63, which pread cannot express and
// no process owns on x86-64). ReadProcessMemory fails for pages that are
// not committed or are PAGE_NOACCESS or guard pages.
//
// Addresses and stack words are shown as wide as the target's pointers (16
// hex digits on x86-64, 8 on the 32-bit Windows program), a disassembly is
// of the target's instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace crashreport {

#ifdef _WIN32
// A process handle with PROCESS_VM_READ and PROCESS_QUERY_INFORMATION.
using TProcessMemory = void*;
inline constexpr TProcessMemory kNoProcessMemory = nullptr;
#else
// An open /proc/<pid>/mem descriptor.
using TProcessMemory = int;
inline constexpr TProcessMemory kNoProcessMemory = -1;
#endif

// Processor state of one thread (crashreport/cpu_context_win_p.h makes one
// from a Windows CONTEXT).
struct TCpuState {
  // DWARF order of the target. x86-64: rax rdx rcx rbx rsi rdi rbp rsp
  // r8..r15, then rip. x86-32: eax ecx edx ebx esp ebp esi edi, then eip at
  // 8, the rest 0.
  std::uint64_t Regs[17] = {};
  std::uint64_t Flags = 0;  // rflags (eflags)
  bool HaveFlags = false;
};

// Where the stack pointer and the instruction pointer are in TCpuState::Regs.
#if defined(_WIN32) && !defined(_WIN64)
inline constexpr int kCpuSp = 4;
inline constexpr int kCpuPc = 8;
#else
inline constexpr int kCpuSp = 7;
inline constexpr int kCpuPc = 16;
#endif

// The registers as lines, four per line in the usual reading order (rax rbx
// rcx rdx, rsi rdi rbp rsp, r8..r11, r12..r15), values as 16 hex digits:
//
//    rax 0x0000000000000000  rbx 0x00007ffd5c2f1a40  rcx ...  rdx ...
//    ...
//    rip 0x000055d0c0ffee12  rflags 0x00010246 (PF ZF IF RF)
//    fault address 0x0000000000000000
//
// rflags is left out without HaveFlags; its set flags are named in bit order
// (CF PF AF ZF SF TF IF DF OF, IOPL=n when not 0, NT RF VM AC VIF VIP ID).
// The fault address line comes only when faultAddress is given. Pure
// formatting. The 32-bit Windows program shows its own registers, values as
// 8 hex digits (eax ebx ecx edx, esi edi ebp esp, then eip and eflags).
std::string FormatRegisters(const TCpuState& cpu, std::optional<std::uint64_t> faultAddress);

// Bytes of stack a report shows, from the stack pointer upward.
inline constexpr std::size_t kStackDumpBytes = 1024;

// Raw dump of memory [sp, sp+bytes) of the process behind memFd, 16 bytes a
// line starting at sp itself (not rounded down): the address, the line's two
// 8-byte little-endian words as hex (four 4-byte words on 32-bit Windows), and its bytes as printable
// characters
// ('.' for the others):
//
//   0x00007ffd12345670: 00007f3a1c2b4d10 0000000000000001  .M+.:...........
//
// A line that memory ends inside shows its missing bytes as "??" (and as
// blanks among the characters); the dump then stops with a line saying where
// and why:
//
//   (memory ends at 0x00007ffd12346000: Input/output error)
//   (the stack pointer 0x0000000000000010 cannot be read: Input/output error)
//
// A range that would pass 2^64 ends there. bytes == 0 gives "".
std::string FormatStackDump(TProcessMemory memFd, std::uint64_t sp, std::size_t bytes = kStackDumpBytes);

struct TSourceLine {
  std::string File;  // empty: unknown
  int Line = 0;
};
using TLineLookup = std::function<TSourceLine(std::uint64_t pc)>;  // may be empty (no lines)

struct TDisasmOptions {
  int Limit = 10;       // instructions shown before and after the failing one (negative: 0)
  bool Format = false;  // false: Capstone's text as it is ("mnemonic op_str")
};

// Decoding runs forward from a known function start only when pc is at most
// this far past it; a function start farther back is treated like an
// unknown one, and the instructions before pc are guessed.
inline constexpr std::uint64_t kMaxDecodeFromStart = 8192;
// Whatever Limit asks for, at most this many bytes of code are read from pc
// on, and boundaries before pc are guessed from at most this far back.
inline constexpr std::uint64_t kMaxDisasmBytes = 16384;

// Disassembly of the code around pc in the process behind memFd (x86-64,
// Intel syntax): Limit instructions before the one at (or containing) pc,
// that instruction marked with "=>", and Limit after, one a line:
//
//      0x000055d0c0ffee0e: mov rax, qword ptr [rbp - 8]
//   => 0x000055d0c0ffee12: mov eax, dword ptr [rax]
//
// With options.Format the line also shows the offset from the function's
// start (when one is given at or below pc) and the instruction's bytes, and
// the mnemonics and operands stand in columns aligned over the whole
// listing; operands stay Capstone's text, immediates in hex as it writes
// them:
//
//   => 0x000055d0c0ffee12 <+0x12>  8b 00                          mov    eax, dword ptr [rax]
//
// functionStart and functionEnd (0 when unknown) bound the function pc is
// in. A start at or below pc and at most kMaxDecodeFromStart before it is
// decoded forward from, so that the instructions before pc are real
// boundaries; the instruction that holds pc is the one marked, even when pc
// is not its first byte (a return address moved back into its call).
// Otherwise pc is taken to be an instruction's first byte and the
// boundaries before it are guessed: decoding starts a little before pc at
// each offset in turn, and the farthest start whose instructions all decode
// and land exactly on pc is taken (instructions resynchronise within a few,
// so the ones nearest pc are nearly always right). A line before the
// listing then says so:
//
//      (the instructions before 0x... start at guessed boundaries: the function's start is unknown)
//
// No instruction before the start is shown, nor any from functionEnd on
// when functionEnd is above pc (an end at or below pc is ignored).
//
// Bytes that start no instruction show as "(bad)", one byte at a time, as
// objdump does, and decoding goes on after them. Where readable memory ends
// before the listing does (an instruction cut by the end of a mapping
// included) a line says where and why, and it is all there is when pc
// itself cannot be read:
//
//      (the code at 0x00007f3a1c2b5000 cannot be read: Input/output error)
//
// Source lines are interleaved: whenever lines(address) differs from the
// previous instruction's, a line "  <file>:<line>" comes before the
// instruction, followed on the same line by that line's text (trimmed) when
// the file is an absolute path to a regular file readable here. A relative
// name would be looked up in this process's folder, which proves nothing
// about the crashed program's sources; a FIFO or device is never opened in
// a way that waits. Unknown lines (empty File) print nothing. lines is
// called once per instruction shown.
std::string FormatDisassembly(TProcessMemory memFd, std::uint64_t pc, std::uint64_t functionStart,
                              std::uint64_t functionEnd, const TDisasmOptions& options,
                              const TLineLookup& lines);

}  // namespace crashreport

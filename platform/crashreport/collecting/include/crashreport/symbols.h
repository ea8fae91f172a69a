// Call stacks with function names, source files and lines. On Linux read
// with elfutils' libdwfl from a process's modules and their debug
// information, or, where a module's debug information was stripped, from
// the compact debug data the build stores in the program (debug_data.h). On
// Windows the program's own code is named from its compact debug data, other
// modules' functions from their export tables; x86-64 stacks are unwound
// with the modules' unwind tables (.pdata, .xdata), x86-32 ones by their
// frame pointers (the 32-bit program is built to keep them).
// Qt-free. Nothing here is async-signal-safe: it allocates and reads files.
// The crash helper uses it on a process from outside; the reporter uses it on
// its own process for exceptions, which is safe because an exception leaves
// the heap intact.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crashreport/machine_text.h"

#ifndef _WIN32
typedef struct Dwfl Dwfl;
typedef struct Dwfl_Module Dwfl_Module;
#endif

namespace crashreport {

struct TFrame {
  std::uint64_t Pc = 0;           // the instruction the frame is at (return addresses already moved
                                  // back into the call)
  std::string Module;             // file name of the module, "" when no module holds Pc
  std::uint64_t ModuleStart = 0;  // where the module is loaded
  std::string Function;           // demangled, "" when unknown
  std::uint64_t Offset = 0;       // Pc minus the function's start
  std::uint64_t FunctionEnd = 0;  // one past the function's last byte, 0 unknown
  int FunctionLine = 0;           // the function's first line (its declaration), 0 unknown
  std::string File;               // source file, "" without line information
  int Line = 0;

  std::uint64_t FunctionStart() const { return Function.empty() ? 0 : Pc - Offset; }
};

// Names addresses of one process and unwinds its threads. Opens the
// process's modules once, so one instance serves a whole report.
class TSymbolizer {
 public:
  // pid: the process (getpid() for this one). memory: on Linux an open
  // /proc/<pid>/mem, needed for unwinding, -1 when only naming; on Windows
  // the process's handle (PROCESS_VM_READ | PROCESS_QUERY_INFORMATION),
  // needed for both, nullptr to have it opened from pid.
  TSymbolizer(int pid, TProcessMemory memory);
  ~TSymbolizer();
  TSymbolizer(const TSymbolizer&) = delete;
  TSymbolizer& operator=(const TSymbolizer&) = delete;

  // False when the process's modules could not be read: frames then keep
  // only their Pc.
  bool Ok() const;

  // Names one instruction address, looked up as is.
  TFrame Name(std::uint64_t pc);

  // Names return addresses, looked up one byte back so that the line is the
  // call's, except exactPc, which is a faulting instruction and looked up as
  // is.
  std::vector<TFrame> Symbolize(std::span<const std::uint64_t> pcs, std::uint64_t exactPc = 0);

  // Unwinds thread tid (on Windows its thread id) from its registers,
  // reading the process's memory. The thread must not run meanwhile (paused,
  // or waiting in its fault handler). At most maxFrames frames; on an unwinding error the
  // frames found so far, at least the one at rip.
  std::vector<TFrame> Unwind(int tid, const TCpuState& cpu, int maxFrames = 128);

  // The source line of an instruction, for the disassembly.
  TSourceLine LineOf(std::uint64_t pc);

 private:
  TFrame NameOnce(std::uint64_t pc);
#ifdef _WIN32
  struct TProcess;
  std::unique_ptr<TProcess> FProcess;
#else
  struct TModuleData;
  struct TThreadArg;
  TModuleData& DataOf(Dwfl_Module* module);

  int FPid;
  int FMemFd;
  Dwfl* FDwfl = nullptr;
  bool FAttached = false;
  std::unique_ptr<TThreadArg> FThread;
  std::map<Dwfl_Module*, std::unique_ptr<TModuleData> > FModules;
#endif
  std::map<std::uint64_t, TFrame> FNames;
};

// Names the code addresses pcs of process pid; see TSymbolizer::Symbolize.
// Never throws; when the process's modules cannot be read, every frame keeps
// only its Pc.
std::vector<TFrame> Symbolize(int pid, std::span<const std::uint64_t> pcs, std::uint64_t exactPc = 0);

// How frames are written (ShowRelAddrs, ShowRelLines).
struct TFrameStyle {
  bool RelativeAddresses = false;  // add "module+0x..." and "function+0x..."
  bool RelativeLines = true;       // add "[+n]": the line's distance from its function's first line
};

// One line per frame:
//   " #3  0x000055d0c0ffee12  Quorvik  TForm1::Button1Click()  uquorvik.cpp:31 [+4]"
// and with relative addresses "Quorvik+0x1ee12" and "TForm1::Button1Click()+0x1c".
std::string FormatFrames(const std::vector<TFrame>& frames, const TFrameStyle& style = {});

}  // namespace crashreport

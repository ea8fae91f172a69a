// A Windows thread's CONTEXT as the crash reporter's TCpuState (the target's
// DWARF register order, machine_text.h). The CONTEXT must hold
// CONTEXT_INTEGER | CONTEXT_CONTROL. Internal; Windows only; Qt-free.
#pragma once

#include <windows.h>

#include "crashreport/machine_text.h"

namespace crashreport {

inline TCpuState CpuStateFrom(const CONTEXT& c) {
  TCpuState cpu;
#ifdef _WIN64
  const DWORD64 regs[17] = {c.Rax, c.Rdx, c.Rcx, c.Rbx, c.Rsi, c.Rdi, c.Rbp, c.Rsp, c.R8,
                            c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip};
#else
  const DWORD regs[9] = {c.Eax, c.Ecx, c.Edx, c.Ebx, c.Esp, c.Ebp, c.Esi, c.Edi, c.Eip};
#endif
  for (std::size_t i = 0; i < sizeof regs / sizeof regs[0]; ++i) cpu.Regs[i] = regs[i];
  cpu.Flags = c.EFlags;
  cpu.HaveFlags = true;
  return cpu;
}

}  // namespace crashreport

// A hardware fault in an event handler becomes one of the exceptions of
// errors.h: the fault handlers of both systems (signals_linux.cpp,
// signals_win.cpp) describe the fault and throw it from here. Internal.
#pragma once

#include <cstdint>

#include "crashreport/errors.h"

namespace crashreport::detail {

enum class TFaultKind { Access, DivideByZero, IntegerOverflow, Illegal, Privileged };
enum class TFaultAccess { Read, Write, Execute };

struct TFault {
  TFaultKind Kind = TFaultKind::Access;
  int Code = 0;                // the signal (Linux) or the exception code (Windows)
  std::uintptr_t Pc = 0;       // the faulting instruction
  std::uintptr_t Address = 0;  // the data address an access concerns
  TFaultAccess Access = TFaultAccess::Read;
  TFaultRegisters Registers{};
};

// The exception's message, as the user reads it in the box:
// "Access violation at address 0x401000. Write of address 0x0." and kin.
// Fixed buffer, no allocation.
void FaultMessage(const TFault& fault, char* out, std::size_t size);

// Notes the fault's pc for the throw site (NoteFaultPc) and throws the
// exception of its kind: EAccessViolation, EDivByZero or
// EIllegalInstruction.
[[noreturn]] void ThrowFault(const TFault& fault);

}  // namespace crashreport::detail

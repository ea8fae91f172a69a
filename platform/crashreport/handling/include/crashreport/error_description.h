// What is known about an error the crash reporter handles: its class,
// message and where it happened. The catching side describes an exception
// (describe_error.h); the reporter (reporter.h) decides from this alone.
// Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crashreport {

// The processor's registers at a fault: rax rdx rcx rbx rsi rdi rbp rsp
// r8..r15 rip (DWARF order), then rflags.
using TFaultRegisters = std::array<std::uint64_t, 18>;

// Class (unqualified, from the dynamic type), message, throw site.
struct TErrorDescription {
  std::string ErrorClass;
  std::string Message;
  std::uint64_t Address = 0;                 // throw site (first frame) or faulting instruction
  std::vector<std::uint64_t> ThrowPcs;       // return addresses of the throw site, innermost first
  std::uint64_t ExactPc = 0;                 // a faulting instruction among ThrowPcs, looked up as is
  std::optional<TFaultRegisters> Registers;  // a fault's processor state
  std::uint64_t FaultAddress = 0;            // the data address a fault concerns
};

}  // namespace crashreport

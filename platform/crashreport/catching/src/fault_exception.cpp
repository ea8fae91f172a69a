/*
 * Words a fault into a fixed buffer and throws the exception of its kind. ThrowFault notes the pc
 * first, so the throw site recorded for the new exception starts at the fault. Both integer kinds
 * share one exception, and so do both instruction kinds.
 */
#include "crashreport/fixed_text_p.h"
#include "crashreport/throw_site_p.h"
#include "fault_exception_p.h"

namespace crashreport::detail {

void FaultMessage(const TFault& fault, char* out, std::size_t size) {
  // Clears the buffer so each Append adds to an empty string.
  CopyText(out, size, "");
  switch (fault.Kind) {
    case TFaultKind::DivideByZero:
    case TFaultKind::IntegerOverflow:
      Append(out, size,
             fault.Kind == TFaultKind::IntegerOverflow ? "Integer overflow" : "Integer division by zero");
      break;
    case TFaultKind::Illegal:
    case TFaultKind::Privileged:
      Append(out, size,
             fault.Kind == TFaultKind::Privileged ? "Privileged instruction" : "Illegal instruction");
      break;
    case TFaultKind::Access:
      Append(out, size, "Access violation");
      break;
  }
  Append(out, size, " at address ");
  AppendNumber(out, size, fault.Pc, 16);
  if (fault.Kind == TFaultKind::Access) {
    Append(out, size,
           fault.Access == TFaultAccess::Write     ? ". Write of address "
           : fault.Access == TFaultAccess::Execute ? ". Execution of address "
                                                   : ". Read of address ");
    AppendNumber(out, size, fault.Address, 16);
  }
  Append(out, size, ".");
}

void ThrowFault(const TFault& fault) {
  // This note must be made before the throw below, which is what records the throw site.
  NoteFaultPc(fault.Pc);
  // The text lives on this frame; std::runtime_error copies it into the exception before the frame
  // unwinds.
  char message[160];
  FaultMessage(fault, message, sizeof message);
  switch (fault.Kind) {
    case TFaultKind::DivideByZero:
    case TFaultKind::IntegerOverflow:
      // Code fills the exception's Signal, so on Windows it holds the exception code.
      throw EDivByZero(message, fault.Code, fault.Address, fault.Pc, fault.Registers);
    case TFaultKind::Illegal:
    case TFaultKind::Privileged:
      throw EIllegalInstruction(message, fault.Code, fault.Address, fault.Pc, fault.Registers);
    case TFaultKind::Access:
      // Access leaves the switch so that the throw below also covers any value outside the enum;
      // the function never returns.
      break;
  }
  throw EAccessViolation(message, fault.Code, fault.Address, fault.Pc, fault.Registers);
}

}  // namespace crashreport::detail

/*
 * Rethrows the exception to sort it by type. A fault gives its pc, fault address and registers,
 * any std::exception gives its class and message, and anything else gets fixed words. The throw
 * site recorded on this thread then adds the stack.
 */
#include "crashreport/describe_error.h"

#include <algorithm>

#include "classlib/exceptions.h"
#include "crashreport/errors.h"
#include "crashreport/throw_site_p.h"

namespace crashreport {

TErrorDescription DescribeError(const std::exception_ptr& error) {
  TErrorDescription d;
  try {
    std::rethrow_exception(error);
  } catch (const EFault& e) {
    d.ErrorClass = classlib::ClassNameOf(typeid(e));
    d.Message = e.what();
    d.ExactPc = e.Pc();
    d.FaultAddress = e.Address();
    // All-zero registers mean unknown, so they are left out.
    if (std::any_of(e.Registers().begin(), e.Registers().end(), [](std::uint64_t r) { return r != 0; }))
      d.Registers = e.Registers();
  } catch (const std::exception& e) {
    d.ErrorClass = classlib::ClassNameOf(typeid(e));
    d.Message = e.what();
  } catch (...) {
    d.ErrorClass = "unknown exception";
    d.Message = "an exception that is not a std::exception";
  }
  if (const detail::TThrowSite* site = detail::FindThrowSite(error)) {
    d.ThrowPcs.assign(site->Pcs, site->Pcs + site->Count);
    // The pc NoteFaultPc recorded overrides the exception's own.
    if (site->FaultPc) d.ExactPc = site->FaultPc;
  }
  if (d.ExactPc)
    d.Address = d.ExactPc;
  else if (!d.ThrowPcs.empty())
    d.Address = d.ThrowPcs.front() - 1;
  return d;
}

}  // namespace crashreport

// An exception as the crash reporter's reporter takes it: class, message,
// and where it was thrown (the throw site recorded for it, or the fault it
// became). Main thread or the thread that caught it; not in a signal
// handler.
#pragma once

#include <exception>

#include "crashreport/error_description.h"

namespace crashreport {

TErrorDescription DescribeError(const std::exception_ptr& error);

}  // namespace crashreport

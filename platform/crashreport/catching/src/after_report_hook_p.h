// For tests only (their include path holds this folder; the program's does
// not): a seam in the fatal-signal path.
#pragma once

namespace crashreport::detail {

// Called inside the fatal handler after the report is saved and before the
// process ends, to provoke a fault while a fault is handled.
void SetAfterReportHookForTesting(void (*hook)());

}  // namespace crashreport::detail

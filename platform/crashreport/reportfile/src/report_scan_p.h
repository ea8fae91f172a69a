// The scan of HoldsCrashReport (report_file.h), shared by the systems'
// halves, which open the file and choose where to start. Internal.
#pragma once

#include <cstddef>

namespace crashreport::detail {

// Reads up to size bytes at offset of the file that context stands for:
// the count, 0 at its end, negative on an error. Async-signal-safe.
using TReadAt = long long (*)(void* context, char* buffer, std::size_t size, unsigned long long offset);

// Whether the bytes from offset from on hold a whole entry with the line
// "<kCrashIdLabel><crashId>". Async-signal-safe: fixed buffers; not
// re-entrant.
bool ScanForCrashReport(TReadAt read, void* context, unsigned long long from, const char* crashId);

}  // namespace crashreport::detail

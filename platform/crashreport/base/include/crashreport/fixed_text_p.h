// Text in fixed buffers, for code that must not allocate: a fault handler,
// a crashed process writing what it knows. Every function cuts at the
// buffer's end and leaves the buffer NUL-terminated. Async-signal-safe
// (they touch nothing but their arguments). Internal.
#pragma once

#include <cstddef>

namespace crashreport::detail {

// Copies text (nullptr: nothing) into to, cutting it.
void CopyText(char* to, std::size_t size, const char* text);

// Appends text (nullptr: nothing) to the text in buffer, cutting it.
void Append(char* buffer, std::size_t size, const char* text);

// Appends value in base 10, or in base 16 with a leading "0x".
void AppendNumber(char* buffer, std::size_t size, unsigned long long value, int base);

}  // namespace crashreport::detail

// What the machine sections (machine_text.cpp) take from the platform:
// reading another process's memory, Capstone, source files. Internal;
// Qt-free.
#pragma once

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "crashreport/machine_text.h"

namespace crashreport::detail {

// One read of up to size bytes of the process's memory at address into
// buffer: the count read, which may stop short where a page cannot be read,
// or 0 with *error set (a value MemoryErrorText names) when the byte at
// address cannot be read.
std::size_t ReadProcessBytes(TProcessMemory memory, std::uint64_t address, void* buffer, std::size_t size,
                             int* error);

// The system's text for an error of ReadProcessBytes.
std::string MemoryErrorText(int error);

// The text of source file path, "" when it cannot be had: only absolute
// paths to regular files of at most 16 MiB (a FIFO or device planted as a
// source must not stall the helper, nor a huge file fill its memory).
std::string ReadSourceFile(const std::string& path);

// Capstone's functions that the disassembly uses; all null, with Error
// saying why, when it is not there.
struct TCapstone {
  decltype(&cs_open) Open = nullptr;
  decltype(&cs_close) Close = nullptr;
  decltype(&cs_malloc) Malloc = nullptr;
  decltype(&cs_free) Free = nullptr;
  decltype(&cs_errno) Errno = nullptr;
  decltype(&cs_strerror) StrError = nullptr;
  decltype(&cs_disasm_iter) DisasmIter = nullptr;
  std::string Error;
};
const TCapstone& Capstone();

}  // namespace crashreport::detail

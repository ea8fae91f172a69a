// The seal's platform-free half, shared by seal_linux.cpp and seal_win.cpp:
// the trailer's layout and the hash over a file read in chunks. The halves
// open, read and write the file. Internal; Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crashreport/seal.h"

namespace crashreport::detail {

inline constexpr std::size_t kSealTrailerSize = 24;

// Reads up to size bytes at offset into buffer: the count read, 0 at the
// file's end, negative on an error.
using TReadAt = std::function<long long(unsigned char* buffer, std::size_t size, std::uint64_t offset)>;

// Checks a file of fileSize bytes, read through readAt, against its trailer.
TSealState CheckSealOf(std::uint64_t fileSize, const TReadAt& readAt);

// The trailer that seals a file of fileSize bytes read through readAt (a
// trailer already there is left out of the hash, and replaced), and where
// it goes: the file is cut to *length and the trailer written there. False
// when the file cannot be read.
bool MakeSeal(std::uint64_t fileSize, const TReadAt& readAt, unsigned char (&trailer)[kSealTrailerSize],
              std::uint64_t* length);

// The system's reason why the last read of a file failed, in words.
std::string LastReadError();

}  // namespace crashreport::detail

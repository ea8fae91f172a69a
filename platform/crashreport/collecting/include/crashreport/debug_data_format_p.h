// The layout of the debug data section (described in debug_data.h), shared
// by the reader, the build tool that writes it and the tests. Internal;
// Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport::detail::debugdata {

inline constexpr std::string_view kMagic{"QVDEBUG\0", 8};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHashAt = 8;
inline constexpr std::size_t kHashedFrom = 16;  // the hash covers the section from here on
inline constexpr std::size_t kHeaderSize = 48;
// The u32 fields of the header, by offset.
inline constexpr std::size_t kVersionAt = 16;
inline constexpr std::size_t kFileCountAt = 20;
inline constexpr std::size_t kNameCountAt = 24;
inline constexpr std::size_t kStringBytesAt = 28;
inline constexpr std::size_t kFunctionCountAt = 32;
inline constexpr std::size_t kFunctionBytesAt = 36;
inline constexpr std::size_t kRowCountAt = 40;
inline constexpr std::size_t kRowBytesAt = 44;
// The fewest bytes an entry takes, which bounds a count by the bytes there
// are before anything is reserved for it.
inline constexpr std::size_t kMinFunctionBytes = 5;
inline constexpr std::size_t kMinRowBytes = 2;

// What the section holds, as plain tables.
struct TTables {
  struct TFunction {
    std::uint64_t Start = 0;
    std::uint64_t End = 0;  // one past the last byte
    std::uint32_t Name = 0;
    std::uint32_t File = 0;  // 0 unknown, else 1 + index
    int Line = 0;
  };
  struct TRow {
    std::uint64_t Address = 0;
    std::uint32_t File = 0;  // 0 none, with line 0
    int Line = 0;
  };
  std::vector<std::string> Files;
  std::vector<std::string> Names;
  std::vector<TFunction> Functions;  // by start, not overlapping, none empty
  std::vector<TRow> Rows;            // by strictly increasing address, the last of no file
};

// What the build tool needs of a PE image's headers (from its first bytes,
// head): the target's word size, the base its addresses assume, and where
// its sections other than kDebugDataPeSection end (relative to the base,
// rounded up to the section alignment), where the data's section goes so
// that the sections stay adjacent, as the loader wants them.
struct TPeImage {
  bool Is64 = false;
  std::uint64_t ImageBase = 0;
  std::uint64_t End = 0;
};
std::optional<TPeImage> PeImage(std::string_view head);

// The section for tables, which must hold what the comments above say (the
// reader refuses the section otherwise); no string may be empty or hold a NUL.
std::string Encode(const TTables& tables);

inline void PutVarint(std::string* out, std::uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Reads a varint at *p before end and moves *p past it. False when it runs
// past end or does not fit 64 bits.
inline bool GetVarint(const unsigned char** p, const unsigned char* end, std::uint64_t* value) {
  if (*p < end && **p < 0x80) {  // most of them: one byte
    *value = *(*p)++;
    return true;
  }
  std::uint64_t v = 0;
  for (int shift = 0; *p < end; shift += 7) {
    unsigned byte = *(*p)++;
    if (shift == 63 && byte > 1) return false;
    v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

inline std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

inline void Put32(std::string* out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) (*out)[at + i] = static_cast<char>(v & 0xff);
}
inline std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put64(std::string* out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) (*out)[at + i] = static_cast<char>(v & 0xff);
}
inline std::uint64_t Get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Sets the hash of section (at least kHeaderSize bytes) for its content.
void StoreHash(std::string* section);

}  // namespace crashreport::detail::debugdata

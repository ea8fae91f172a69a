// The program's own debug data: function ranges with their names and first
// lines, and the line table, of the compile units whose sources lie in the
// project (not libstdc++'s or Qt's), which the build stores in the
// executable (crashreport_embed_debug_data(), tools/crashreport_debugdata)
// in the non-allocated ELF section ".quorvik_debug". Stripping the program
// keeps it, so an installed, stripped program still gets function names,
// files and lines in its crash reports. The build seal covers it.
//
// A Windows program (PE) keeps the same data in its section ".qvdebug" (a
// PE image's section names have at most 8 bytes), which stripping keeps as
// well. Its addresses are relative to the image's base (RVAs), since the
// loader may place the image elsewhere.
//
// Inlined code: a function is the out-of-line code the compiler emitted, so
// an address inside inlined code belongs to the function it was inlined
// into (its name and first line), while the line table gives the inlined
// code's own file and line, as libdw does. A function's name is the one a
// report of the unstripped program shows, the symbol table's, so that a
// compiler's copy says what it is ("f(int) [clone .cold]"); code of the
// project's units that has a symbol but no subprogram (the thunks of a
// second base class's virtual functions) is a function of no first line.
//
// The section, all numbers little-endian, varints unsigned LEB128:
//
//   header, 48 bytes:
//     0  "QVDEBUG\0"
//     8  u64  XXH3-64 (seed 0, SealHash) of every byte from offset 16 on
//    16  u32  version (1)
//    20  u32  file count          24  u32  name count
//    28  u32  string bytes        32  u32  function count
//    36  u32  function bytes      40  u32  row count
//    44  u32  row bytes
//   strings: the file paths, then the function names, none empty, each
//     ending in NUL
//   functions, by start address, not overlapping, each
//     varint start minus the previous function's end (0 before the first)
//     varint size (at least 1)
//     varint name (index among the names)
//     varint file (0 unknown, else 1 + index among the files)
//     varint first line (the subprogram's DW_AT_decl_line; 0 unknown)
//   rows, by strictly increasing address, each starting the file and line
//   that hold up to the next row's address:
//     varint address minus the previous row's address (0 before the first)
//     varint (zigzag(line minus the previous row's line) << 1) | file changed
//     varint file (0 none, else 1 + index), only when the file changed
//   A row of no file (line 0) marks code without line information, such as
//   the gap after a compile unit's code; the last row is such a row.
//   The section is exactly as long as its parts.
//
// Qt-free. Nothing here is async-signal-safe: it allocates and reads files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport {

// The ELF section that holds the data.
inline constexpr std::string_view kDebugDataSection = ".quorvik_debug";
// The PE section that holds it.
inline constexpr std::string_view kDebugDataPeSection = ".qvdebug";

struct TDebugHit {
  std::string Function;             // demangled, "" when no function covers the address
  std::uint64_t FunctionStart = 0;  // ELF virtual addresses as in the file
  std::uint64_t FunctionEnd = 0;    // one past the last byte
  int FunctionLine = 0;             // the function's first line (its declaration), 0 unknown
  std::string FunctionFile;         // the file of FunctionLine, "" unknown
  std::string File;                 // source file of the address, "" unknown
  int Line = 0;
};

class TDebugData {
 public:
  // The data stored in the executable file open as fd (read with pread: the
  // file offset stays, fd stays open), or at path. nullopt when the file is
  // no 64-bit ELF file of this machine's byte order, carries no such
  // section (or two), or the data is damaged: a wrong hash, an unknown
  // version, or any count, index, size or order that does not hold. Every
  // part is checked here, so that a lookup never reads out of bounds.
  // On Windows, Read(path) is ReadPe(path).
#ifndef _WIN32
  static std::optional<TDebugData> Read(int fd);
#endif
  static std::optional<TDebugData> Read(const std::string& path);

  // The data stored in the PE file at path (a UTF-8 path), in section
  // kDebugDataPeSection; nullopt when the file is no PE image, carries no
  // such section (or two) or the data is damaged.
  static std::optional<TDebugData> ReadPe(const std::string& path);

  // The data in section, the section's bytes as the build wrote them;
  // nullopt as Read for damaged data.
  static std::optional<TDebugData> Parse(std::string_view section);

  // Fills *hit for address, an ELF virtual address as in the file (the
  // caller subtracts the load bias): the function whose range holds it and
  // the source line of the address, each left empty when unknown. False
  // when neither is known. Binary searches, then at most 31 rows decoded
  // from the nearest checkpoint; no allocation beyond the hit's strings.
  bool Lookup(std::uint64_t address, TDebugHit* hit) const;

  std::size_t FunctionCount() const { return FFunctions.size(); }
  std::size_t LineCount() const { return FRowCount; }

 private:
  static constexpr std::size_t kRowsPerCheckpoint = 32;
  struct TFunction {
    std::uint64_t Start = 0;
    std::uint64_t End = 0;
    std::uint32_t Name = 0;  // index among the names
    std::uint32_t File = 0;  // 0 unknown, else 1 + index among the files
    int Line = 0;
  };
  struct TRowState {
    std::uint64_t Address = 0;
    std::uint32_t File = 0;  // 0 none
    int Line = 0;
  };
  struct TCheckpoint {
    TRowState Row;          // row number Index, decoded
    std::size_t Next = 0;   // where the row after it starts in the section
    std::size_t Index = 0;  // a multiple of kRowsPerCheckpoint
  };

  static std::optional<TDebugData> FromSection(std::string section);
  static bool NextRow(const unsigned char** at, const unsigned char* end, std::uint32_t fileCount, bool first,
                      TRowState* row);
  std::string_view String(std::size_t index) const;

  std::string FSection;                    // as read, checked whole
  std::vector<std::size_t> FStringStarts;  // offset of each string in FSection: the files, then the names
  std::uint32_t FFileCount = 0;
  std::vector<TFunction> FFunctions;
  std::size_t FRowCount = 0;
  std::vector<TCheckpoint> FCheckpoints;
};

}  // namespace crashreport

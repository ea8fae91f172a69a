/*
 * Reads an ELF file through the caller's read callback and returns its GNU build id as lowercase
 * hex, or "" when the file is not ELF in the host's byte order, is damaged, or carries no id.
 * BuildIdOf checks the identification bytes and picks the 32- or 64-bit structures. BuildIdOfElf
 * then walks the program headers and reads each PT_NOTE segment, capped at kMaxNoteBytes.
 * BuildIdInNotes scans one segment's notes and returns the first GNU build id note it finds. Every
 * read goes through the callback, and a failed read gives "" or skips only that segment.
 */
#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "system_info_p.h"

namespace crashreport::detail {
namespace {

// Bounds for damaged files: real notes take a few hundred bytes, build ids
// 8 to 20, programs a dozen program headers.
constexpr std::size_t kMaxNoteBytes = 64 * 1024;
constexpr std::size_t kMaxBuildIdBytes = 64;
constexpr unsigned kMaxProgramHeaders = 1024;

// The GNU build id among the notes of one PT_NOTE segment. Names and
// descriptions are padded to 8 bytes in segments aligned to 8, else to 4
// (the gABI's note layout, as readelf reads it).
std::string BuildIdInNotes(std::string_view notes, std::uint64_t segmentAlign) {
  // Any alignment other than 8, including 0, is treated as 4.
  const std::uint64_t align = segmentAlign == 8 ? 8 : 4;
  // Rounds up to a multiple of align: with align 4, up(5) is 8 and up(4) stays 4.
  auto up = [align](std::uint64_t n) { return (n + align - 1) & ~(align - 1); };
  // at never passes notes.size(), because of the check after each step, so the subtraction cannot
  // wrap.
  for (std::uint64_t at = 0; notes.size() - at >= sizeof(Elf64_Nhdr);) {
    Elf64_Nhdr note;
    std::memcpy(&note, notes.data() + at, sizeof note);
    std::uint64_t nameAt = at + sizeof note;
    std::uint64_t descAt = nameAt + up(note.n_namesz);
    // Both sizes are 32-bit fields, so these sums fit in 64 bits; a note whose description runs
    // past the segment ends the scan.
    if (descAt + note.n_descsz > notes.size()) break;
    // The name is "GNU" with its NUL, 4 bytes. For n_descsz 20: nameAt is 12, descAt is 16, the id
    // is 40 hex digits and the next note is at 36.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        notes.substr(nameAt, 4) == std::string_view("GNU\0", 4) && note.n_descsz > 0 &&
        note.n_descsz <= kMaxBuildIdBytes) {
      std::string hex;
      for (std::uint64_t i = 0; i < note.n_descsz; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(notes[descAt + i]));
        hex += byte;
      }
      return hex;
    }
    at = descAt + up(note.n_descsz);
    if (at > notes.size()) break;
  }
  return {};
}

template <class Ehdr, class Phdr>
std::string BuildIdOfElf(const TReadAt& read) {
  Ehdr header;
  // The entry size must match, so that stepping by sizeof(Phdr) lands on each entry; the e_phoff
  // bound keeps the offset sum below from wrapping.
  if (!read(0, &header, sizeof header) || header.e_phentsize != sizeof(Phdr) ||
      header.e_phnum > kMaxProgramHeaders ||
      header.e_phoff > UINT64_MAX - std::uint64_t{kMaxProgramHeaders} * sizeof(Phdr))
    return {};
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Phdr segment;
    if (!read(header.e_phoff + std::uint64_t{i} * sizeof segment, &segment, sizeof segment)) return {};
    if (segment.p_type != PT_NOTE || segment.p_filesz == 0) continue;
    // A longer segment is read only up to its first 64 KB, so a note lying past that is not seen.
    std::string notes(std::min<std::uint64_t>(segment.p_filesz, kMaxNoteBytes), '\0');
    // A segment that cannot be read is skipped, and later segments are still tried.
    if (!read(segment.p_offset, notes.data(), notes.size())) continue;
    std::string id = BuildIdInNotes(notes, segment.p_align);
    if (!id.empty()) return id;
  }
  return {};
}

}  // namespace

std::string BuildIdOf(const TReadAt& read) {
  unsigned char ident[EI_NIDENT];
  if (!read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return {};
  // Headers are read as raw structs, so only the host's byte order is accepted.
  const unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != native) return {};
  if (ident[EI_CLASS] == ELFCLASS64) return BuildIdOfElf<Elf64_Ehdr, Elf64_Phdr>(read);
  if (ident[EI_CLASS] == ELFCLASS32) return BuildIdOfElf<Elf32_Ehdr, Elf32_Phdr>(read);
  return {};
}

}  // namespace crashreport::detail

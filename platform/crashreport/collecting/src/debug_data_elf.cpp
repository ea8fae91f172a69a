// The debug data in an ELF file, as section kDebugDataSection.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include "crashreport/debug_data.h"

namespace crashreport {
namespace {

// The ELF structures are read as they lie in the file: a file of the other
// byte order is refused rather than converted.
static_assert(std::endian::native == std::endian::little);

bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The bytes of the section named kDebugDataSection in ELF file fd; nullopt
// when there is none, or two, or the headers on the way do not fit the file.
// A few small reads: the ELF header, the section headers, their names and
// the section, never the rest of the program.
std::optional<std::string> ReadSection(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  auto inFile = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= fileSize && size <= fileSize - offset;
  };

  Elf64_Ehdr eh;
  if (!inFile(0, sizeof eh) || !ReadAt(fd, &eh, sizeof eh, 0)) return std::nullopt;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff == 0)
    return std::nullopt;
  // With 0xff00 sections or more, the first section header holds the count
  // and the name section's index (man 5 elf: e_shnum, e_shstrndx).
  Elf64_Shdr first;
  if (!inFile(eh.e_shoff, sizeof first) || !ReadAt(fd, &first, sizeof first, eh.e_shoff)) return std::nullopt;
  const std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
  const std::uint64_t namesIndex = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
  if (count == 0 || count > (fileSize - eh.e_shoff) / sizeof(Elf64_Shdr) || namesIndex >= count)
    return std::nullopt;
  std::vector<Elf64_Shdr> headers(count);
  if (!ReadAt(fd, headers.data(), count * sizeof(Elf64_Shdr), eh.e_shoff)) return std::nullopt;

  const Elf64_Shdr& names = headers[namesIndex];
  if (names.sh_type != SHT_STRTAB || !inFile(names.sh_offset, names.sh_size)) return std::nullopt;
  std::string nameTable(names.sh_size, '\0');
  if (!ReadAt(fd, nameTable.data(), nameTable.size(), names.sh_offset)) return std::nullopt;

  const Elf64_Shdr* found = nullptr;
  for (const Elf64_Shdr& h : headers) {
    if (h.sh_name >= nameTable.size()) continue;
    std::string_view rest = std::string_view(nameTable).substr(h.sh_name);
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos || rest.substr(0, nul) != kDebugDataSection) continue;
    if (found) return std::nullopt;  // two: neither can be trusted to be the build's
    found = &h;
  }
  if (!found || found->sh_type != SHT_PROGBITS || (found->sh_flags & SHF_COMPRESSED) ||
      !inFile(found->sh_offset, found->sh_size))
    return std::nullopt;
  std::string section(found->sh_size, '\0');
  if (!ReadAt(fd, section.data(), section.size(), found->sh_offset)) return std::nullopt;
  return section;
}

}  // namespace

std::optional<TDebugData> TDebugData::Read(int fd) {
  std::optional<std::string> section = ReadSection(fd);
  if (!section) return std::nullopt;
  return FromSection(std::move(*section));
}

std::optional<TDebugData> TDebugData::Read(const std::string& path) {
  // Without blocking on a FIFO put at the path: Read(fd) refuses anything
  // but a regular file, on which O_NONBLOCK changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<TDebugData> data = Read(fd);
  ::close(fd);
  return data;
}

}  // namespace crashreport

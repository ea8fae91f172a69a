// The debug data in a PE file (a Windows program), as section
// kDebugDataPeSection. Read on every platform: the build tool on Linux reads
// back what it stored in a Windows program.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "crashreport/debug_data.h"
#include "crashreport/debug_data_format_p.h"

namespace crashreport {
namespace {

namespace dd = detail::debugdata;

template <class T>
bool Get(std::string_view bytes, std::uint64_t at, T* value) {
  // at is checked first, so bytes.size() - at cannot wrap.
  if (at > bytes.size() || sizeof *value > bytes.size() - at) return false;
  std::memcpy(value, bytes.data() + at, sizeof *value);
  return true;
}

// Where the PE headers lie: the "PE\0\0" signature's offset, from the DOS
// header's e_lfanew.
std::optional<std::uint32_t> NtHeaders(std::string_view head) {
  std::uint16_t mz = 0;
  std::uint32_t nt = 0, signature = 0;
  // The DOS magic and the PE signature are compared as little-endian integers; e_lfanew lies at
  // 0x3c.
  if (!Get(head, 0, &mz) || mz != 0x5a4d || !Get(head, 0x3c, &nt) || !Get(head, nt, &signature) ||
      signature != 0x4550)
    return std::nullopt;
  return nt;
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t size, std::string* out) {
  out->assign(size, '\0');
  // clear() drops a failbit left by an earlier short read; otherwise the seek and read would do
  // nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out->data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

// The bytes of the one section named kDebugDataPeSection, cut to the data's
// own length (a PE section's raw size is rounded up to the file alignment).
std::optional<std::string> ReadPeSection(const std::string& path) {
  // The path's bytes are taken as UTF-8, so std::filesystem does not reinterpret them through the
  // local code page.
  std::u8string name(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(name), std::ios::binary);
  std::string head;
  // A file shorter than 4096 bytes fails the read, so it is read whole instead.
  if (!in || !ReadAt(in, 0, 4096, &head)) {
    in.clear();
    in.seekg(0);
    head.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::optional<std::uint32_t> nt = NtHeaders(head);
  std::uint16_t sections = 0, optionalSize = 0;
  // The COFF header follows the 4-byte signature: the section count is at +6 and the optional
  // header's size at +20. The section table starts after both, at 40 bytes per entry.
  if (!nt || !Get(head, *nt + 6, &sections) || !Get(head, *nt + 20, &optionalSize)) return std::nullopt;
  std::string table;
  if (!ReadAt(in, std::uint64_t{*nt} + 24 + optionalSize, std::size_t{sections} * 40, &table))
    return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = 0; i < sections; ++i) {
    std::string_view entry = std::string_view(table).substr(i * 40, 40);
    std::string_view entryName = entry.substr(0, 8);
    // An 8-byte name has no NUL, so the search falls back to the full 8 bytes.
    entryName = entryName.substr(0, std::min(entryName.find('\0'), entryName.size()));
    if (entryName != kDebugDataPeSection) continue;
    if (found) return std::nullopt;  // two: neither can be trusted to be the build's
    std::uint32_t rawSize = 0, rawOffset = 0;
    // Both fields lie inside the 40-byte entry, so these reads cannot fail.
    Get(entry, 16, &rawSize);
    Get(entry, 20, &rawOffset);
    std::string section;
    if (rawSize < dd::kHeaderSize || !ReadAt(in, rawOffset, rawSize, &section)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(section.data());
    // These are 32-bit sizes, so the sum cannot overflow; FromSection checks the contents.
    // Example: a 512-byte raw section holding 300 bytes of data is cut to 300.
    std::uint64_t length = std::uint64_t{dd::kHeaderSize} + dd::Get32(bytes + dd::kStringBytesAt) +
                           dd::Get32(bytes + dd::kFunctionBytesAt) + dd::Get32(bytes + dd::kRowBytesAt);
    if (length > section.size()) return std::nullopt;
    section.resize(static_cast<std::size_t>(length));
    found = std::move(section);
  }
  return found;
}

}  // namespace

std::optional<TDebugData> TDebugData::ReadPe(const std::string& path) {
  std::optional<std::string> section = ReadPeSection(path);
  if (!section) return std::nullopt;
  return FromSection(std::move(*section));
}

#ifdef _WIN32
// On Windows, programs are PE files, so Read by path goes through ReadPe.
std::optional<TDebugData> TDebugData::Read(const std::string& path) { return ReadPe(path); }
#endif

namespace detail::debugdata {

// Takes the image base and the end of the image in memory from the headers in head, leaving out
// the debug data section.
std::optional<TPeImage> PeImage(std::string_view head) {
  std::optional<std::uint32_t> nt = NtHeaders(head);
  std::uint16_t magic = 0;
  if (!nt || !Get(head, *nt + 24, &magic)) return std::nullopt;
  TPeImage image;
  // ImageBase is 8 bytes at optional-header offset 24 in PE32+, and 4 bytes at 28 in PE32.
  if (magic == 0x20b) {  // PE32+
    image.Is64 = true;
    if (!Get(head, *nt + 24 + 24, &image.ImageBase)) return std::nullopt;
  } else if (magic == 0x10b) {  // PE32
    std::uint32_t base = 0;
    if (!Get(head, *nt + 24 + 28, &base)) return std::nullopt;
    image.ImageBase = base;
  } else {
    return std::nullopt;
  }
  std::uint16_t sections = 0, optionalSize = 0;
  std::uint32_t alignment = 0;
  // SectionAlignment is at optional-header offset 32 in both formats; a value of 0 would break the
  // rounding below.
  if (!Get(head, *nt + 6, &sections) || !Get(head, *nt + 20, &optionalSize) ||
      !Get(head, *nt + 24 + 32, &alignment) || alignment == 0)
    return std::nullopt;
  for (std::uint64_t i = 0, at = *nt + 24 + optionalSize; i < sections; ++i, at += 40) {
    std::uint32_t virtualSize = 0, address = 0, rawSize = 0;
    if (!Get(head, at + 8, &virtualSize) || !Get(head, at + 12, &address) || !Get(head, at + 16, &rawSize))
      return std::nullopt;
    // Only the first kDebugDataPeSection.size() bytes of the name are compared, so any name with
    // that prefix is skipped.
    if (head.substr(at, 8).substr(0, kDebugDataPeSection.size()) == kDebugDataPeSection) continue;
    // A section with virtual size 0 uses its raw size. Example: address 0x1000, size 0x234 and
    // alignment 0x1000 give an end of 0x2000.
    std::uint64_t end = std::uint64_t{address} + (virtualSize ? virtualSize : rawSize);
    image.End = std::max(image.End, (end + alignment - 1) / alignment * alignment);
  }
  return image;
}

}  // namespace detail::debugdata
}  // namespace crashreport

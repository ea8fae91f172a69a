// libFuzzer target for the debug data reader (crashreport/debug_data.h). The
// input is taken twice: as the section after its magic and hash, with the
// hash made right so that the fuzzer gets past it to the parts; and, when it
// starts like an ELF file, as a whole file. Either must give data or
// nothing, never a crash, a hang or a read outside the input; data that
// reads must answer lookups within what it holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crashreport/debug_data.h"
#include "crashreport/debug_data_format_p.h"

namespace {

namespace dd = crashreport::detail::debugdata;

void CheckLookups(const crashreport::TDebugData& data, const std::uint8_t* input, std::size_t size) {
  std::uint64_t addresses[6] = {0, 1, 0x1000, UINT64_MAX, 0, 0};
  if (size >= 16) {
    std::memcpy(&addresses[4], input + size - 16, 8);
    std::memcpy(&addresses[5], input + size - 8, 8);
  }
  for (std::uint64_t address : addresses) {
    crashreport::TDebugHit hit;
    bool found = data.Lookup(address, &hit);
    if (!hit.Function.empty() && (address < hit.FunctionStart || address >= hit.FunctionEnd)) std::abort();
    if (found != (!hit.Function.empty() || !hit.File.empty())) std::abort();
    if ((hit.Line == 0) != hit.File.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  std::string section(dd::kMagic);
  section.append(8, '\0');
  section.append(reinterpret_cast<const char*>(input), size);
  dd::StoreHash(&section);
  if (auto data = crashreport::TDebugData::Parse(section)) CheckLookups(*data, input, size);

  if (size >= 4 && std::memcmp(input,
                               "\x7f"
                               "ELF",
                               4) == 0) {
    int fd = ::memfd_create("debug_data_fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (::write(fd, input, size) != static_cast<ssize_t>(size)) std::abort();
    if (auto data = crashreport::TDebugData::Read(fd)) CheckLookups(*data, input, size);
    ::close(fd);
  }
  return 0;
}

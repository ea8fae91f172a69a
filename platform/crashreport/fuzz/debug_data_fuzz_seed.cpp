// Writes the seeds of debug_data_fuzz into a folder: a small section of
// every kind of entry without the magic and hash that the target puts in
// front ("section"), and the smallest ELF file that carries the whole
// section ("file.elf": a header, the names' section and ours).
//   debug_data_fuzz_seed <folder>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>

#include "crashreport/debug_data.h"
#include "crashreport/debug_data_format_p.h"

namespace {

namespace dd = crashreport::detail::debugdata;

template <typename T>
void Append(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string ElfFile(const std::string& section) {
  const std::string names =
      std::string("\0.shstrtab\0", 11) + std::string(crashreport::kDebugDataSection) + '\0';
  const std::size_t namesAt = sizeof(Elf64_Ehdr), sectionAt = namesAt + names.size();
  const std::size_t headersAt = sectionAt + section.size();
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shoff = headersAt;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 1;
  Elf64_Shdr none{}, strings{}, ours{};
  strings.sh_name = 1;
  strings.sh_type = SHT_STRTAB;
  strings.sh_offset = namesAt;
  strings.sh_size = names.size();
  ours.sh_name = 11;
  ours.sh_type = SHT_PROGBITS;
  ours.sh_offset = sectionAt;
  ours.sh_size = section.size();
  std::string file;
  Append(&file, eh);
  file += names;
  file += section;
  Append(&file, none);
  Append(&file, strings);
  Append(&file, ours);
  return file;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  dd::TTables t;
  t.Files = {"/src/a.cpp", "/src/b.h"};
  t.Names = {"a()", "ns::TB::B(int) const"};
  t.Functions = {{0x1000, 0x1010, 0, 1, 10}, {0x1020, 0x1030, 1, 2, 3}};
  t.Rows = {{0x1000, 1, 10}, {0x1008, 1, 12}, {0x100c, 2, 7}, {0x1010, 0, 0}, {0x1020, 2, 3}, {0x1030, 0, 0}};
  const std::string section = dd::Encode(t);
  const std::string dir = argv[1];
  return Write(dir + "/section", section.substr(dd::kHashedFrom)) &&
                 Write(dir + "/file.elf", ElfFile(section))
             ? 0
             : 1;
}

// What the crash helper pays to name a report's addresses in the program:
// reading its debug data (debug_data.h) and looking the addresses up, against
// libdwfl opening the same unstripped program and naming the same addresses
// from its DWARF and symbol table (what the reporter does today). Each run is
// the first in a fresh process, as in the helper: a child forked for each,
// which sends its times back. The addresses: 64 spread over the program's
// code. Not a test: prints the numbers.
//
//   build/benchmarks/debugdata_bench [program] [runs]
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crashreport/debug_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// 64 addresses spread over the program's .text.
std::vector<std::uint64_t> Addresses(const std::string& program) {
  std::vector<std::uint64_t> out;
  elf_version(EV_CURRENT);
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  std::size_t strings = 0;
  if (elf && elf_getshdrstrndx(elf, &strings) == 0) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
      GElf_Shdr h;
      const char* name = gelf_getshdr(scn, &h) ? elf_strptr(elf, strings, h.sh_name) : nullptr;
      if (name && std::string(name) == ".text")
        for (int i = 0; i < 64; ++i) out.push_back(h.sh_addr + h.sh_size * i / 64);
    }
  }
  if (elf) elf_end(elf);
  ::close(fd);
  return out;
}

struct TTimes {
  double Open = 0;    // reading what the lookups need
  double Lookup = 0;  // naming every address
  int Named = 0;      // addresses given a function and a line
};

TTimes DebugData(const std::string& program, const std::vector<std::uint64_t>& addresses) {
  TTimes t;
  auto start = Clock::now();
  std::optional<crashreport::TDebugData> data = crashreport::TDebugData::Read(program);
  auto read = Clock::now();
  if (!data) return t;
  crashreport::TDebugHit hit;
  for (std::uint64_t a : addresses)
    if (data->Lookup(a, &hit) && !hit.Function.empty() && hit.Line) ++t.Named;
  t.Open = Ms(start, read);
  t.Lookup = Ms(read, Clock::now());
  return t;
}

char* debuginfoPath = nullptr;
int NoDebuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}
const Dwfl_Callbacks kOffline = {dwfl_build_id_find_elf, NoDebuginfo, dwfl_offline_section_address,
                                 &debuginfoPath};

TTimes Libdwfl(const std::string& program, const std::vector<std::uint64_t>& addresses) {
  TTimes t;
  auto start = Clock::now();
  Dwfl* dwfl = dwfl_begin(&kOffline);
  dwfl_report_begin(dwfl);
  Dwfl_Module* module = dwfl_report_offline(dwfl, "exe", program.c_str(), -1);
  dwfl_report_end(dwfl, nullptr, nullptr);
  Dwarf_Addr bias = 0;
  if (module) dwfl_module_getdwarf(module, &bias);  // as a lookup would, before the first
  auto open = Clock::now();
  for (std::uint64_t a : addresses) {
    const char* name = module ? dwfl_module_addrname(module, a + bias) : nullptr;
    int status = 0;
    char* demangled = name ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    std::free(demangled);
    int line = 0;
    if (Dwfl_Line* l = module ? dwfl_module_getsrc(module, a + bias) : nullptr)
      dwfl_lineinfo(l, nullptr, &line, nullptr, nullptr, nullptr);
    if (name && line) ++t.Named;
  }
  t.Lookup = Ms(open, Clock::now());
  t.Open = Ms(start, open);
  dwfl_end(dwfl);
  return t;
}

// Runs f in a fresh child and returns its times.
template <typename F>
TTimes InChild(F f) {
  int pipe[2];
  if (::pipe(pipe) != 0) std::exit(1);
  pid_t child = ::fork();
  if (child == 0) {
    TTimes t = f();
    ssize_t ignored = ::write(pipe[1], &t, sizeof t);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe[1]);
  TTimes t;
  if (::read(pipe[0], &t, sizeof t) != sizeof t) std::exit(1);
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : PROGRAM;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  const std::vector<std::uint64_t> addresses = Addresses(program);
  if (addresses.empty()) {
    std::fprintf(stderr, "%s: no .text\n", program.c_str());
    return 1;
  }
  std::printf("%s, %zu addresses, median of %d runs, each the first in its process (ms)\n", program.c_str(),
              addresses.size(), runs);
  std::printf("%-22s %8s %8s %8s %6s\n", "", "read", "lookups", "total", "named");
  const struct {
    const char* Name;
    TTimes (*Run)(const std::string&, const std::vector<std::uint64_t>&);
  } sides[] = {{"debug data", DebugData}, {"libdwfl (baseline)", Libdwfl}};
  for (const auto& side : sides) {
    std::vector<double> open, lookup, total;
    int named = 0;
    for (int i = 0; i < runs; ++i) {
      TTimes t = InChild([&] { return side.Run(program, addresses); });
      open.push_back(t.Open);
      lookup.push_back(t.Lookup);
      total.push_back(t.Open + t.Lookup);
      named = t.Named;
    }
    std::printf("%-22s %8.2f %8.2f %8.2f %6d\n", side.Name, Median(open), Median(lookup), Median(total),
                named);
  }
  return 0;
}

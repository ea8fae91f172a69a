#include "crashreport/system_info.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "../../support/file_bytes.h"
#include "../../support/in_child.h"
#include "../../support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using crashreport::FormatHardware;
using crashreport::FormatModules;
using crashreport::FormatProcesses;

std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The rest of the line after the first key in text, "" without one.
std::string After(const std::string& text, const std::string& key) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return text.substr(at, text.find('\n', at) - at);
}

// The build id that binutils' readelf finds in the file at path (a plain
// path: the tests copy files under odd names, not read them there).
std::string ReadelfBuildId(const std::string& path) {
  std::string id = After(Command("readelf -n '" + path + "' 2>/dev/null"), "Build ID: ");
  return id.substr(0, id.find_first_not_of("0123456789abcdef"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TModuleLine {
  std::uint64_t Base = 0, Size = 0;
  std::string BuildId, Version, Rest;  // Rest: the path and a mark
};

bool IsHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// " 0x<16 hex digits> 0x<16 hex digits> <build id or -> <version> <path and mark>".
bool ParseModuleLine(const std::string& line, TModuleLine& out) {
  std::istringstream in(line);
  std::string base, size;
  if (!line.starts_with(" 0x") || !(in >> base >> size >> out.BuildId >> out.Version) || in.get() != ' ' ||
      !std::getline(in, out.Rest) || out.Rest.empty())
    return false;
  for (const std::string* hex : {&base, &size})
    if (hex->size() != 18 || !hex->starts_with("0x") || !IsHex(hex->substr(2))) return false;
  out.Base = std::stoull(base.substr(2), nullptr, 16);
  out.Size = std::stoull(size.substr(2), nullptr, 16);
  return out.BuildId == "-" || IsHex(out.BuildId);
}

// The module line whose path part is exactly rest, parsed.
bool FindModule(const std::string& modules, const std::string& rest, TModuleLine& found) {
  for (const std::string& line : Lines(modules)) {
    TModuleLine parsed;
    if (ParseModuleLine(line, parsed) && parsed.Rest == rest) {
      found = parsed;
      return true;
    }
  }
  return false;
}

// Becomes nobody, keeping /proc/self/mem readable to itself (a change of
// user makes a process undumpable, and its /proc files root's). Without
// CAP_SYS_ADMIN the links in /proc/self/map_files no longer open.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
         ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// A small shared library of the system that this test may load again under
// other names: zlib, which has no dependencies beyond the C library.
std::string ZlibPath() {
  void* handle = ::dlopen("libz.so.1", RTLD_NOW);
  Dl_info info{};
  if (!handle || !::dladdr(::dlsym(handle, "zlibVersion"), &info) || !info.dli_fname) return {};
  return fs::canonical(info.dli_fname).string();
}

class SystemInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/crashreport_sysinfo_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    ::chmod(name, 0755);
    Zlib = ZlibPath();
    ASSERT_FALSE(Zlib.empty());
    ZlibId = ReadelfBuildId(Zlib);
    ASSERT_FALSE(ZlibId.empty());
    ZlibBytes = ReadAll(Zlib);
    // The build id note lies before its id bytes: namesz, descsz, type, "GNU".
    std::string idBytes;
    for (std::size_t i = 0; i < ZlibId.size(); i += 2)
      idBytes += static_cast<char>(std::stoi(ZlibId.substr(i, 2), nullptr, 16));
    const std::size_t id = ZlibBytes.find(idBytes);
    ASSERT_NE(id, std::string::npos);
    NoteAt = id - 16;
    Elf64_Ehdr header;
    std::memcpy(&header, ZlibBytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr ph;
      std::memcpy(&ph, ZlibBytes.data() + header.e_phoff + i * sizeof ph, sizeof ph);
      if (ph.p_type == PT_NOTE && ph.p_offset <= NoteAt && NoteAt < ph.p_offset + ph.p_filesz)
        NotePhdrAt = header.e_phoff + i * sizeof ph;
    }
    ASSERT_NE(NotePhdrAt, 0u);
    // A wait without end in the code under test ends the test program
    // instead of the test run.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    fs::remove_all(Dir);
  }

  // zlib with value written at offset at.
  template <class T>
  std::string Patched(std::size_t at, T value) const {
    std::string bytes = ZlibBytes;
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
  }

  std::string Dir, Zlib, ZlibId;
  std::string ZlibBytes;
  std::size_t NoteAt = 0;      // offset of the build id note in ZlibBytes
  std::size_t NotePhdrAt = 0;  // offset of the program header of its PT_NOTE segment
};

// ---- Modules

TEST_F(SystemInfo, OwnModulesMatchTheirNotesAndMaps) {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string modules = FormatModules(::getpid(), exe, "7.1.0.42");

  // Every line a module, in address order.
  std::uint64_t previous = 0;
  for (const std::string& line : Lines(modules)) {
    SCOPED_TRACE(line);
    TModuleLine parsed;
    ASSERT_TRUE(ParseModuleLine(line, parsed));
    EXPECT_GT(parsed.Base, previous);
    previous = parsed.Base;
  }

  // The C library: base and size from its mappings, build id from its note.
  std::string libc;
  std::uint64_t low = UINT64_MAX, high = 0;
  for (const std::string& line : Lines(ReadAll("/proc/self/maps"))) {
    std::size_t at = line.find('/');
    if (at == std::string::npos || !line.ends_with("/libc.so.6")) continue;
    libc = line.substr(at);
    low = std::min<std::uint64_t>(low, std::stoull(line, nullptr, 16));
    high = std::max<std::uint64_t>(high, std::stoull(line.substr(line.find('-') + 1), nullptr, 16));
  }
  ASSERT_FALSE(libc.empty());
  TModuleLine line;
  ASSERT_TRUE(FindModule(modules, libc, line)) << modules;
  EXPECT_EQ(line.Base, low);
  EXPECT_EQ(line.Size, high - low);
  EXPECT_EQ(line.BuildId, ReadelfBuildId(libc));
  EXPECT_EQ(line.Version, "6");

  // The program: the version given, then none.
  ASSERT_TRUE(FindModule(modules, exe, line)) << modules;
  EXPECT_EQ(line.BuildId, ReadelfBuildId(exe));
  EXPECT_EQ(line.Version, "7.1.0.42");
  ASSERT_TRUE(FindModule(FormatModules(::getpid(), exe, ""), exe, line));
  EXPECT_EQ(line.Version, "-");

  // The vdso, at the address the kernel gave, with the build id of its image.
  ASSERT_TRUE(FindModule(modules, "[vdso]", line)) << modules;
  EXPECT_EQ(line.Base, ::getauxval(AT_SYSINFO_EHDR));
  WriteAll(Dir + "/vdso.so", std::string(reinterpret_cast<const char*>(line.Base), line.Size));
  EXPECT_EQ(line.BuildId, ReadelfBuildId(Dir + "/vdso.so"));
  EXPECT_NE(line.BuildId, "-");
}

// Libraries loaded from odd paths: each stays one line, with its build id
// and the version in its name.
TEST_F(SystemInfo, LibrariesUnderOddPaths) {
  fs::create_directory(Dir + "/a folder");
  const struct {
    const char* what;
    std::string name;     // under Dir
    std::string printed;  // after Dir in the line
    std::string version;
  } cases[] = {
      {"spaces", "a folder/lib with space.so.3.1", "a folder/lib with space.so.3.1", "3.1"},
      {"newline", "lib\nnewline.so.2", "lib\\x0anewline.so.2", "2"},
      {"no UTF-8", "lib\xff\xc3(.so.4.0.1", "lib\\xff\\xc3(.so.4.0.1", "4.0.1"},
      {"UTF-8", "libgrün.so.5", "libgrün.so.5", "5"},
      {"backslash", "lib\\x.so.6", "lib\\x5cx.so.6", "6"},
      {"no version", "libplain.so", "libplain.so", "-"},
      {"live file named as deleted", "libz.so.1 (deleted)", "libz.so.1 (deleted)", "-"},
  };
  std::string out = InChild([&] {
    for (const auto& c : cases) {
      fs::copy_file(Zlib, Dir + "/" + c.name);
      if (!::dlopen((Dir + "/" + c.name).c_str(), RTLD_NOW | RTLD_LOCAL)) return std::string(::dlerror());
    }
    return FormatModules(::getpid(), "", "");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TModuleLine line;
    ASSERT_TRUE(FindModule(out, Dir + "/" + c.printed, line)) << out;
    EXPECT_EQ(line.BuildId, ZlibId);
    EXPECT_EQ(line.Version, c.version);
  }
}

// A file mapped again from its start (here: loaded, then mapped as data)
// is two modules, not one spanning both.
TEST_F(SystemInfo, FileMappedTwiceIsTwoModules) {
  const std::string path = Dir + "/libtwice.so.1";
  fs::copy_file(Zlib, path);
  const std::size_t size = fs::file_size(path);
  std::string out = InChild([&] {
    if (!::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return std::string(::dlerror());
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (fd < 0 || data == MAP_FAILED) return std::string("cannot map");
    return std::to_string(reinterpret_cast<std::uintptr_t>(data)) + "\n" + FormatModules(::getpid(), "", "");
  });
  const std::uint64_t data = std::stoull(out);
  std::vector<TModuleLine> found;
  for (const std::string& text : Lines(out)) {
    TModuleLine line;
    if (FindModule(text, path, line)) found.push_back(line);
  }
  ASSERT_EQ(found.size(), 2u) << out;
  for (const auto& line : found) EXPECT_EQ(line.BuildId, ZlibId);
  const TModuleLine& asData = found[0].Base == data ? found[0] : found[1];
  const TModuleLine& loaded = found[0].Base == data ? found[1] : found[0];
  EXPECT_EQ(asData.Base, data) << out;
  EXPECT_EQ(asData.Size, (size + 4095) / 4096 * 4096);
  EXPECT_TRUE(loaded.Base + loaded.Size <= data || data + asData.Size <= loaded.Base) << out;
}

// Files deleted or replaced after they were mapped: the build id comes from
// the mapped file (map_files) or, for a user who may not open those, from
// memory, and the line says what happened.
TEST_F(SystemInfo, DeletedOrReplacedFilesKeepTheirBuildId) {
  for (bool nobody : {false, true}) {
    if (nobody && ::geteuid() != 0) {
      std::printf("not root: the first round read through memory, no second round as another user\n");
      continue;
    }
    // map_files opens with CAP_SYS_ADMIN, which root has here.
    const bool mapFiles = ::geteuid() == 0 && !nobody;
    SCOPED_TRACE(nobody ? "as nobody" : "as this user");
    std::string out = InChild([&] {
      if (nobody) {
        if (!BecomeNobody()) return std::string("cannot become nobody");
        std::string link = fs::begin(fs::directory_iterator("/proc/self/map_files"))->path().string();
        // (Its links still read; following them is what takes the capability.)
        int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EPERM) return std::string("map_files still opens");
      }
      char name[] = "/tmp/crashreport_sysinfo_lib_XXXXXX";
      if (!::mkdtemp(name)) return std::string("no folder");
      const std::string folder = name;
      for (const char* library : {"/libdeleted.so.1.2", "/libreplaced.so.1.2"}) {
        fs::copy_file(Zlib, folder + library);
        if (!::dlopen((folder + library).c_str(), RTLD_NOW | RTLD_LOCAL)) return std::string(::dlerror());
      }
      fs::remove(folder + "/libdeleted.so.1.2");
      WriteAll(folder + "/new", "not a library");
      fs::rename(folder + "/new", folder + "/libreplaced.so.1.2");
      // A library in a memfd, which has never had a path.
      std::string zlib = ReadAll(Zlib);
      int memfd = ::memfd_create("zlib copy", MFD_CLOEXEC);
      if (memfd < 0 || ::write(memfd, zlib.data(), zlib.size()) != static_cast<ssize_t>(zlib.size()) ||
          ::mmap(nullptr, zlib.size(), PROT_READ, MAP_PRIVATE, memfd, 0) == MAP_FAILED)
        return std::string("no memfd");
      // A deleted file mapped from its second page on: the memory holds no
      // ELF header, the mapped file does.
      fs::copy_file(Zlib, folder + "/libpart.so.3");
      int part = ::open((folder + "/libpart.so.3").c_str(), O_RDONLY | O_CLOEXEC);
      if (part < 0 || ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, part, 4096) == MAP_FAILED)
        return std::string("cannot map libpart");
      fs::remove(folder + "/libpart.so.3");
      // A deleted file whose note lies in its second page, mapped apart from
      // the first (as a loader maps segments): file offsets are not
      // distances from the first mapping.
      std::string split = Patched(NotePhdrAt + offsetof(Elf64_Phdr, p_offset), std::uint64_t{4096 + 256});
      split.replace(4096 + 256, 64, ZlibBytes.substr(NoteAt, 64));
      WriteAll(folder + "/libsplit.so.4", split);
      int splitFd = ::open((folder + "/libsplit.so.4").c_str(), O_RDONLY | O_CLOEXEC);
      auto* region =
          static_cast<char*>(::mmap(nullptr, 3 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (splitFd < 0 || region == MAP_FAILED ||
          ::mmap(region, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED, splitFd, 0) == MAP_FAILED ||
          ::mmap(region + 2 * 4096, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED, splitFd, 4096) == MAP_FAILED)
        return std::string("cannot map libsplit");
      fs::remove(folder + "/libsplit.so.4");
      std::string modules = FormatModules(::getpid(), "", "");
      fs::remove_all(folder);
      return folder + "\n" + modules;
    });
    const std::string folder = out.substr(0, out.find('\n'));
    const struct {
      std::string rest, buildId, version;
    } expected[] = {
        {folder + "/libdeleted.so.1.2 [deleted]", ZlibId, "1.2"},
        {folder + "/libreplaced.so.1.2 [replaced]", ZlibId, "1.2"},
        {"/memfd:zlib copy [memory file]", ZlibId, "-"},
        {folder + "/libpart.so.3 [deleted]", mapFiles ? ZlibId : "-", "3"},
        {folder + "/libsplit.so.4 [deleted]", ZlibId, "4"},
    };
    for (const auto& e : expected) {
      SCOPED_TRACE(e.rest);
      TModuleLine line;
      ASSERT_TRUE(FindModule(out, e.rest, line)) << out;
      EXPECT_EQ(line.BuildId, e.buildId);
      EXPECT_EQ(line.Version, e.version);
    }
  }
}

// Damaged or foreign files mapped into the process: listed, no build id, no
// crash; read from the file and, deleted, from memory.
TEST_F(SystemInfo, DamagedFilesGiveNoBuildId) {
  const std::string& zlib = ZlibBytes;
  const std::size_t note = NoteAt, notePhdr = NotePhdrAt;
  auto patched = [this](std::size_t at, auto value) { return Patched(at, value); };
  const struct {
    const char* what;
    std::string bytes;
    bool hasId;
  } cases[] = {
      {"intact", zlib, true},
      {"text", std::string(5000, 'x'), false},
      {"big-endian", patched(EI_DATA, std::uint8_t{ELFDATA2MSB}), false},
      {"program headers far past the end", patched(offsetof(Elf64_Ehdr, e_phoff), std::uint64_t{1} << 62),
       false},
      {"program headers at the end of the address range",
       patched(offsetof(Elf64_Ehdr, e_phoff), ~std::uint64_t{0}), false},
      {"65535 program headers", patched(offsetof(Elf64_Ehdr, e_phnum), std::uint16_t{0xffff}), false},
      {"odd program header size", patched(offsetof(Elf64_Ehdr, e_phentsize), std::uint16_t{7}), false},
      // Read up to a bound, which holds the note.
      {"note segment of 2 GiB", patched(notePhdr + offsetof(Elf64_Phdr, p_filesz), std::uint64_t{1} << 31),
       true},
      {"note segment past the end",
       patched(notePhdr + offsetof(Elf64_Phdr, p_offset), std::uint64_t{1} << 40), false},
      {"name size that wraps", patched(note, std::uint32_t{0xffffffff}), false},
      {"id longer than its segment", patched(note + 4, std::uint32_t{0xfffffff0}), false},
      {"no id", patched(note + 4, std::uint32_t{0}), false},
  };
  for (bool nobody : {false, true}) {
    if (nobody && ::geteuid() != 0) continue;
    std::string out = InChild([&] {
      if (nobody && !BecomeNobody()) return std::string("cannot become nobody");
      char name[] = "/tmp/crashreport_sysinfo_bad_XXXXXX";
      if (!::mkdtemp(name)) return std::string("no folder");
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string path = std::string(name) + "/damaged" + std::to_string(i);
        WriteAll(path, cases[i].bytes);
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::mmap(nullptr, cases[i].bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED)
          return std::string("cannot map ") + cases[i].what;
        ::close(fd);
        // As nobody, from memory.
        if (nobody) fs::remove(path);
      }
      std::string modules = FormatModules(::getpid(), "", "");
      fs::remove_all(name);
      return std::string(name) + "\n" + modules;
    });
    std::string folder = out.substr(0, out.find('\n'));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(cases[i].what) + (nobody ? ", from memory" : ""));
      TModuleLine line;
      std::string path = folder + "/damaged" + std::to_string(i) + (nobody ? " [deleted]" : "");
      ASSERT_TRUE(FindModule(out, path, line)) << out;
      EXPECT_EQ(line.BuildId, cases[i].hasId ? ZlibId : "-");
      EXPECT_EQ(line.Size, (cases[i].bytes.size() + 4095) / 4096 * 4096);
    }
  }
}

TEST_F(SystemInfo, ModulesOfAnotherProcessAndOfAnEndedOne) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  std::string mine = FormatModules(::getpid(), "", "");
  std::string theirs = FormatModules(child, "", "");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The forked child maps what this process mapped, where it did.
  std::string libcLine;
  for (const std::string& line : Lines(mine))
    if (line.ends_with("/libc.so.6")) libcLine = line;
  ASSERT_FALSE(libcLine.empty()) << mine;
  EXPECT_NE(theirs.find(libcLine + "\n"), std::string::npos) << theirs;

  EXPECT_EQ(FormatModules(child, "", ""),
            " (cannot read /proc/" + std::to_string(child) + "/maps: No such file or directory)\n");
}

// ---- Processes

struct TProcessLine {
  int Pid = 0;
  std::string User, Name;
  unsigned long long Rss = 0;
};

// Every line of a process list, which must all be well formed.
std::vector<TProcessLine> ParseProcesses(const std::string& text) {
  std::vector<TProcessLine> processes;
  for (const std::string& line : Lines(text)) {
    // " <pid> <user> <rss> KiB <name>", the name not empty.
    TProcessLine p;
    char user[256];
    int nameAt = 0;
    bool ok = line.starts_with(' ') &&
              std::sscanf(line.c_str(), "%d %255s %llu KiB%n", &p.Pid, user, &p.Rss, &nameAt) == 3 &&
              nameAt > 0 && line.size() > static_cast<std::size_t>(nameAt) + 1 && line[nameAt] == ' ';
    EXPECT_TRUE(ok) << line;
    if (!ok) continue;
    p.User = user;
    p.Name = line.substr(static_cast<std::size_t>(nameAt) + 1);
    processes.push_back(p);
  }
  return processes;
}

const TProcessLine* FindProcess(const std::vector<TProcessLine>& processes, int pid) {
  for (const auto& p : processes)
    if (p.Pid == pid) return &p;
  return nullptr;
}

// A child that names itself, becomes uid (when not -1), says it is ready and
// waits to be killed.
pid_t StartNamedChild(const std::string& name, uid_t uid) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, name.c_str());
    if (uid != static_cast<uid_t>(-1) && ::setuid(uid) != 0) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    ::sleep(30);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  bool ok = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return ok ? child : -1;
}

TEST_F(SystemInfo, ProcessesWithUserMemoryAndName) {
  struct TChild {
    const char* what;
    std::string name, printed;
    uid_t uid;
    std::string user;
    pid_t pid = -1;
  };
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string me = entry->pw_name;
  std::vector<TChild> children = {
      {"odd name", "odd name\n\xff", "odd name\\x0a\\xff", static_cast<uid_t>(-1), me},
  };
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    children.push_back({"another user", "as nobody", "as nobody", 65534, nobody->pw_name});
    children.push_back({"a user without name", "nameless", "nameless", 54321, "54321"});
  }
  for (auto& c : children) ASSERT_GT(c.pid = StartNamedChild(c.name, c.uid), 0) << c.what;
  // And a zombie: ended, not yet waited for.
  pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT);

  std::vector<TProcessLine> processes = ParseProcesses(FormatProcesses());
  for (auto& c : children) ::kill(c.pid, SIGKILL);
  for (auto& c : children) ::waitpid(c.pid, nullptr, 0);
  ::waitpid(zombie, nullptr, 0);

  for (std::size_t i = 1; i < processes.size(); ++i) EXPECT_LT(processes[i - 1].Pid, processes[i].Pid);
  const TProcessLine* self = FindProcess(processes, ::getpid());
  ASSERT_NE(self, nullptr);
  std::string comm = ReadAll("/proc/self/comm");
  EXPECT_EQ(self->Name + "\n", comm);
  EXPECT_EQ(self->User, me);
  EXPECT_GT(self->Rss, 1000u);
  for (const auto& c : children) {
    SCOPED_TRACE(c.what);
    const TProcessLine* p = FindProcess(processes, c.pid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, c.printed);
    EXPECT_EQ(p->User, c.user);
  }
  const TProcessLine* z = FindProcess(processes, zombie);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Rss, 0u);
  EXPECT_EQ(z->Name + "\n", comm);
}

TEST_F(SystemInfo, ProcessesEndingWhileListedAreLeftOut) {
  // Children that start and end all the time, some of them while a list is
  // read.
  std::atomic<bool> stop = false;
  std::atomic<int> started = 0;
  std::thread churn([&] {
    while (!stop) {
      pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      if (child > 0) ::waitpid(child, nullptr, 0), ++started;
    }
  });
  // Lists until hundreds of children have come and gone meanwhile (the
  // fixture's alarm bounds it).
  for (int round = 0; round < 40 || started < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<TProcessLine> processes = ParseProcesses(FormatProcesses());
    ASSERT_NE(FindProcess(processes, ::getpid()), nullptr);
    for (std::size_t i = 1; i < processes.size(); ++i) ASSERT_LT(processes[i - 1].Pid, processes[i].Pid);
  }
  stop = true;
  churn.join();
}

// ---- Hardware

TEST_F(SystemInfo, HardwareNamesProcessorMemoryKernelAndDistribution) {
  TScopedEnv display("DISPLAY", nullptr);
  std::string hardware = FormatHardware();
  SCOPED_TRACE(hardware);
  for (const std::string& line : Lines(hardware)) EXPECT_EQ(line.front(), ' ') << line;

  std::string model = After(ReadAll("/proc/cpuinfo"), "model name");
  ASSERT_NE(model.find(": "), std::string::npos);
  EXPECT_NE(hardware.find(" processor: " + model.substr(model.find(": ") + 2) + "\n"), std::string::npos);
  EXPECT_NE(hardware.find(" cores: " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " logical, "),
            std::string::npos);

  const unsigned long long total = std::stoull(After(ReadAll("/proc/meminfo"), "MemTotal:")) / 1024;
  unsigned long long shownTotal = 0, shownAvailable = 0;
  ASSERT_EQ(std::sscanf(After(hardware, " memory: ").c_str(), "%llu MiB total, %llu MiB available",
                        &shownTotal, &shownAvailable),
            2);
  EXPECT_EQ(shownTotal, total);
  EXPECT_LE(shownAvailable, total);
  EXPECT_GT(shownAvailable, 0u);

  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_NE(hardware.find(std::string(" kernel: Linux ") + u.release + " "), std::string::npos);

  std::string pretty = After(ReadAll("/etc/os-release"), "PRETTY_NAME=");
  if (pretty.starts_with('"')) pretty = pretty.substr(1, pretty.size() - 2);
  ASSERT_FALSE(pretty.empty());
  EXPECT_NE(hardware.find(" distribution: " + pretty + "\n"), std::string::npos);
}

// A private Xvfb, on a display number it picks itself (-displayfd: free,
// and ready once written), ended with the object.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    FPid = ::fork();
    if (FPid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-dpi", "120",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) Display = ":" + number;
  }
  ~TXvfb() {
    if (FPid > 0) ::kill(FPid, SIGTERM), ::waitpid(FPid, nullptr, 0);
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;

  std::string Display;  // ":N", "" when it did not start

 private:
  pid_t FPid = -1;
};

TEST_F(SystemInfo, ScreensOfAnXDisplay) {
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display.empty());
  TScopedEnv display("DISPLAY", xvfb.Display.c_str());
  std::string hardware = FormatHardware();
  // The X screen's size as Xvfb was told; its one output knows no physical
  // size (the monitor's millimetres from the server are made up).
  EXPECT_NE(hardware.find(" X screen 0: 1024x768 pixels, 217x163 mm, 120 dpi\n"), std::string::npos)
      << hardware;
  EXPECT_NE(hardware.find(" monitor screen: 1024x768 pixels at +0+0, no physical size"), std::string::npos)
      << hardware;
  EXPECT_NE(hardware.find(" logical density: not set"), std::string::npos) << hardware;

  FILE* xrdb = ::popen(("xrdb -nocpp -display " + xvfb.Display + " -merge").c_str(), "w");
  ASSERT_NE(xrdb, nullptr);
  std::fputs("Xft.antialias: 1\nXft.dpi: 144\n", xrdb);
  ASSERT_EQ(::pclose(xrdb), 0);
  hardware = FormatHardware();
  EXPECT_NE(hardware.find(" logical density: 144 dpi (Xft.dpi)\n"), std::string::npos) << hardware;
  EXPECT_NE(hardware.find(" 1024x768 pixels, 217x163 mm, 120 dpi\n"), std::string::npos) << hardware;
}

// A display number that nothing uses, neither as a socket file nor as an
// abstract socket (which libxcb tries first).
int FreeDisplayNumber() {
  for (int n = 150; n < 400; ++n) {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(path) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
        Command("grep -c '@" + path + "$' /proc/net/unix").starts_with("0"))
      return n;
  }
  return -1;
}

TEST_F(SystemInfo, ScreensMissingSayWhy) {
  int n = FreeDisplayNumber();
  ASSERT_GT(n, 0);
  const std::string unused = ":" + std::to_string(n);
  const struct {
    const char *display, *wayland;
    std::string line;
  } cases[] = {
      {nullptr, nullptr, " screens: no X display (DISPLAY is not set)\n"},
      {"", nullptr, " screens: no X display (DISPLAY is not set)\n"},
      {nullptr, "wayland-1",
       " screens: not read in a Wayland session without X (WAYLAND_DISPLAY is wayland-1, DISPLAY is not "
       "set)\n"},
      {unused.c_str(), nullptr, " screens: cannot connect to display " + unused + "\n"},
      {unused.c_str(), "wayland-1", " screens: cannot connect to display " + unused + "\n"},
      {"no display", nullptr, " screens: cannot connect to display no display (not a display name)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " " + (c.wayland ? c.wayland : "(unset)"));
    TScopedEnv display("DISPLAY", c.display);
    TScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    std::string hardware = FormatHardware();
    EXPECT_NE(hardware.find(c.line), std::string::npos) << hardware;
  }
}

// A "display" that takes the connection and never answers holds the report
// for the bound alone, and leaves no process behind.
TEST_F(SystemInfo, DisplayThatNeverAnswers) {
  int n = FreeDisplayNumber();
  ASSERT_GT(n, 0);
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  std::vector<int> listeners;
  for (bool abstract : {true, false}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 8), 0);
    listeners.push_back(fd);
  }
  TScopedEnv display("DISPLAY", (":" + std::to_string(n)).c_str());
  auto start = std::chrono::steady_clock::now();
  std::string hardware = FormatHardware();
  auto took = std::chrono::steady_clock::now() - start;
  for (int fd : listeners) ::close(fd);
  fs::remove(path);

  EXPECT_NE(hardware.find(" screens: the display :" + std::to_string(n) + " did not answer within 1 s\n"),
            std::string::npos)
      << hardware;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // The rest of the section is there all the same.
  EXPECT_NE(hardware.find(" distribution: "), std::string::npos) << hardware;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace

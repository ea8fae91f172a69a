// A real program built with its debug data and stripped, against what libdw
// says of it unstripped; files without the data or with damaged data; and
// the build tool.
#include "crashreport/debug_data.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "../../support/file_bytes.h"
#include "debug_data_truth.h"

namespace {

namespace fs = std::filesystem;
using crashreport::TDebugData;
using crashreport::TDebugHit;
using debugdatatest::FindSections;
using debugdatatest::TLibdw;
using debugdatatest::TSourceLine;
using debugdatatest::TSymbol;

// A status that is not a normal exit, such as death by a signal, becomes -1, so callers that
// compare with 0 count it as a failure and never read a meaningless exit code.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line of source file path that ends in marker ("// def: Outer"), 0 when
// none does.
int MarkerLine(const std::string& path, const std::string& marker) {
  // A file that cannot be opened reads no lines and gives 0, the same as a file without the
  // marker; callers assert on non-zero to tell the two from a real line.
  std::ifstream in(path);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Suffix match: the size check keeps the start position from wrapping below 0. For the marker
    // "// def: Outer" (13 characters), "int Outer(int x) {  // def: Outer" matches and gives its
    // own line number.
    if (line.size() >= marker.size() && line.compare(line.size() - marker.size(), marker.size(), marker) == 0)
      return number;
  }
  return 0;
}

std::string SectionBytes(const std::string& path) {
  auto places = FindSections(path, std::string(crashreport::kDebugDataSection));
  // Empty when the section is missing or appears more than once, so a caller that checks for
  // non-empty bytes treats both as failure.
  if (places.size() != 1) return {};
  return ReadAll(path).substr(places[0].Offset, places[0].Size);
}

// mkdtemp rewrites the XXXXXX in the local buffer, and Path copies the name before the buffer
// goes. The destructor removes the whole tree, along with any file a test created in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/crashreport_debug_data_XXXXXX";
    Path = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string Path;
};

class DebugDataFixture : public ::testing::Test {
 protected:
  // Each test gets its own stripped copy in its own folder, so tests that overwrite Stripped with
  // damaged bytes cannot affect one another.
  void SetUp() override {
    Stripped = Dir.Path + "/stripped";
    fs::copy_file(FIXTURE, Stripped);
    // The path is single-quoted for the shell. The checks that follow prove the copy has neither a
    // symbol table nor DWARF, so any name or line found later must come from the project's own
    // section.
    ASSERT_EQ(Shell(std::string(STRIP) + " --strip-all '" + Stripped + "'"), 0);
    ASSERT_TRUE(FindSections(Stripped, ".symtab").empty());
    ASSERT_TRUE(FindSections(Stripped, ".debug_info").empty());
    ASSERT_TRUE(Libdw.Ok());
    // Keyed by demangled name: a later symbol with the same name replaces an earlier one.
    for (TSymbol& s : Libdw.Functions()) Symbols[s.Name] = s;
  }
  // A missing name gives a shared default with Size 0, so callers test Size against 0 to tell
  // whether the function exists.
  const TSymbol& Symbol(const std::string& name) {
    static const TSymbol none;
    auto it = Symbols.find(name);
    return it == Symbols.end() ? none : it->second;
  }
  TempDir Dir;
  std::string Stripped;
  TLibdw Libdw{FIXTURE};
  std::map<std::string, TSymbol> Symbols;
};

TEST_F(DebugDataFixture, StrippedCopyNamesWhatLibdwNamesInTheUnstripped) {
  std::optional<TDebugData> data = TDebugData::Read(Stripped);
  ASSERT_TRUE(data);
  const struct {
    const char* Marker;
    const char* Name;
  } cases[] = {
      {"TCounter::Step", "fixture::TCounter::Step(int)"},  // a method in a namespace
      {"Outer", "Outer(int)"},                             // with inlined calls
      {"Hidden", "Hidden(int)"},                           // static
      {"PlainC", "PlainC"},                                // extern "C"
      {"main", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSymbol& symbol = Symbol(c.Name);
    ASSERT_NE(symbol.Size, 0u) << "no such function in " << FIXTURE;
    // The marker line is first checked against libdw's declaration line. That way a fixture whose
    // markers are wrong fails apart from debug data that is wrong.
    const int declared = MarkerLine(FIXTURE_SOURCE, std::string("// def: ") + c.Marker);
    ASSERT_NE(declared, 0);
    const TSourceLine decl = Libdw.FunctionDecl(symbol.Start);
    EXPECT_EQ(decl.Line, declared);

    TDebugHit hit;
    ASSERT_TRUE(data->Lookup(symbol.Start, &hit));
    EXPECT_EQ(hit.Function, Libdw.Name(symbol.Start));
    EXPECT_EQ(hit.FunctionStart, symbol.Start);
    // The end is one past the function's last byte, Start + Size.
    EXPECT_EQ(hit.FunctionEnd, symbol.Start + symbol.Size);
    EXPECT_EQ(hit.FunctionLine, declared);
    EXPECT_EQ(hit.FunctionFile, decl.File);
    EXPECT_EQ(fs::path(hit.FunctionFile).filename(), "debug_data_fixture.cpp");

    // Every byte of the function: the function, and libdw's line.
    int differing = 0;
    // Every address in the function is compared with libdw. Only the first difference is reported
    // in detail, to keep the output short, but all of them are counted.
    for (std::uint64_t at = symbol.Start; at < symbol.Start + symbol.Size; ++at) {
      TDebugHit h;
      // The result is ignored on purpose: a failed lookup leaves h empty, and it shows up below as
      // a difference.
      data->Lookup(at, &h);
      const TSourceLine want = Libdw.Line(at);
      if (h.Function == hit.Function && h.FunctionStart == symbol.Start && h.File == want.File &&
          h.Line == want.Line)
        continue;
      if (differing++ == 0)
        ADD_FAILURE() << "at 0x" << std::hex << at << std::dec << ": " << h.Function << " " << h.File << ":"
                      << h.Line << ", libdw " << want.File << ":" << want.Line;
    }
    EXPECT_EQ(differing, 0);
  }
}

// Inlined code belongs to the function it was inlined into, with its own
// lines.
TEST_F(DebugDataFixture, InlinedCodeKeepsItsLinesInTheOuterFunction) {
  std::optional<TDebugData> data = TDebugData::Read(Stripped);
  ASSERT_TRUE(data);
  const TSymbol& outer = Symbol("Outer(int)");
  ASSERT_NE(outer.Size, 0u);
  const int body = MarkerLine(FIXTURE_SOURCE, "// line: Twice body");
  int inlined = 0;
  // Every byte of Outer, including the bytes inlined from Twice, must resolve to Outer and its
  // declaration. Bytes on Twice's body line are counted to show that the inlined code keeps its
  // own line.
  for (std::uint64_t at = outer.Start; at < outer.Start + outer.Size; ++at) {
    TDebugHit hit;
    ASSERT_TRUE(data->Lookup(at, &hit));
    EXPECT_EQ(hit.Function, "Outer(int)");
    EXPECT_EQ(hit.FunctionLine, MarkerLine(FIXTURE_SOURCE, "// def: Outer"));
    if (hit.Line == body) ++inlined;
  }
  EXPECT_GT(inlined, 0) << "no address of Outer on Twice's line " << body;
  // If Twice still had a symbol of its own it would not have been inlined, and the count above
  // would prove nothing.
  EXPECT_EQ(Symbol("Twice(int)").Size, 0u) << "Twice was not inlined";
}

TEST_F(DebugDataFixture, UnitsOutsideTheProjectAreLeftOut) {
  std::optional<TDebugData> data = TDebugData::Read(Stripped);
  ASSERT_TRUE(data);
  const TSymbol& foreign = Symbol("Foreign(int)");
  ASSERT_NE(foreign.Size, 0u);
  // libdw knows it, from a source elsewhere.
  EXPECT_EQ(Libdw.Line(foreign.Start).File.rfind("/opt/elsewhere/", 0), 0u) << Libdw.Line(foreign.Start).File;
  for (std::uint64_t at = foreign.Start; at < foreign.Start + foreign.Size; ++at) {
    TDebugHit hit;
    EXPECT_FALSE(data->Lookup(at, &hit)) << std::hex << at << ": " << hit.Function << " " << hit.File;
  }
}

TEST_F(DebugDataFixture, ReadFromADescriptorLeavesItAsItWas) {
  int fd = ::open(Stripped.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An arbitrary non-zero offset, so a Read that seeks to its own position and does not restore
  // the old one is caught.
  ASSERT_EQ(::lseek(fd, 123, SEEK_SET), 123);
  std::optional<TDebugData> byFd = TDebugData::Read(fd);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 123);
  // F_GETFD gives -1 on a closed descriptor, so this fails if Read closed it; it also checks that
  // close-on-exec is still set.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "closed";
  ::close(fd);
  std::optional<TDebugData> byPath = TDebugData::Read(Stripped);
  ASSERT_TRUE(byFd && byPath);
  EXPECT_EQ(byFd->FunctionCount(), byPath->FunctionCount());
  EXPECT_EQ(byFd->LineCount(), byPath->LineCount());
  EXPECT_GT(byFd->FunctionCount(), 0u);
}

TEST_F(DebugDataFixture, FilesWithoutTheDataGiveNone) {
  const std::string removed = Dir.Path + "/removed";
  fs::copy_file(FIXTURE, removed);
  // objcopy removes the section, leaving an ELF file that is otherwise whole.
  ASSERT_EQ(Shell(std::string(OBJCOPY) + " --remove-section .quorvik_debug '" + removed + "'"), 0);
  WriteAll(Dir.Path + "/text", "not an executable\n");
  WriteAll(Dir.Path + "/empty", "");
  // Only the 64-byte ELF header, whose section header offset now points past the end of the file.
  WriteAll(Dir.Path + "/elf-header", ReadAll(FIXTURE).substr(0, sizeof(Elf64_Ehdr)));
  ASSERT_EQ(::mkfifo((Dir.Path + "/fifo").c_str(), 0600), 0);
  const struct {
    const char* What;
    std::string Path;
  } cases[] = {
      {"an ELF file without it", removed},
      {"this test program", "/proc/self/exe"},
      {"a text file", Dir.Path + "/text"},
      {"an empty file", Dir.Path + "/empty"},
      {"an ELF header alone", Dir.Path + "/elf-header"},
      {"a folder", Dir.Path},
      {"a FIFO, without waiting for a writer", Dir.Path + "/fifo"},
      {"a missing file", Dir.Path + "/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case must give no data, and the FIFO case must return without blocking on an open for
    // reading.
    EXPECT_FALSE(TDebugData::Read(c.Path));
  }
}

TEST_F(DebugDataFixture, ADamagedSectionInTheFileIsRefused) {
  auto places = FindSections(Stripped, ".quorvik_debug");
  ASSERT_EQ(places.size(), 1u);
  const std::string original = ReadAll(Stripped);
  const std::uint64_t size = places[0].Size;
  for (std::uint64_t at :
       {std::uint64_t{0}, std::uint64_t{8}, std::uint64_t{16}, std::uint64_t{20}, std::uint64_t{32},
        std::uint64_t{40}, std::uint64_t{47}, std::uint64_t{48}, size / 3, size / 2, size - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = original;
    damaged[places[0].Offset + at] ^= 0x20;
    WriteAll(Stripped, damaged);
    EXPECT_FALSE(TDebugData::Read(Stripped));
  }
  // Restoring the bytes and reading again shows that the refusals came from the damage, not from
  // rewriting the file.
  WriteAll(Stripped, original);
  EXPECT_TRUE(TDebugData::Read(Stripped));
}

TEST_F(DebugDataFixture, DamagedElfHeadersAreRefused) {
  const std::string original = ReadAll(Stripped);
  Elf64_Ehdr eh;
  std::memcpy(&eh, original.data(), sizeof eh);
  auto ours = FindSections(Stripped, ".quorvik_debug");
  auto comment = FindSections(Stripped, ".comment");
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(comment.size(), 1u);
  // The offset of section header index in the file; for example, e_shoff 0x3000 and index 30 with
  // 64-byte headers give 0x3780.
  auto header = [&](std::size_t index) { return eh.e_shoff + index * sizeof(Elf64_Shdr); };
  auto patch = [](std::string& file, std::uint64_t at, auto value) {
    // The size of value's type decides how many bytes are written, which is why the cases cast to
    // Elf64_Half or std::uint32_t to match each field. Bytes go in host order, which for a
    // little-endian x86-64 host matches the file.
    std::memcpy(file.data() + at, &value, sizeof value);
  };
  const std::uint64_t section = header(ours[0].HeaderIndex);
  const std::uint64_t size = original.size();
  std::uint32_t ourName = 0;
  // The section's name offset into the section name table, copied below onto another header.
  std::memcpy(&ourName, original.data() + section + offsetof(Elf64_Shdr, sh_name), sizeof ourName);
  const struct {
    const char* What;
    std::function<void(std::string&)> Damage;
  } cases[] = {
      {"section headers past the end",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shoff), size); }},
      {"section headers running past the end",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shoff), size - 10); }},
      {"section headers at an offset that wraps",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shoff), UINT64_MAX - 8); }},
      {"more section headers than the file holds",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shnum), Elf64_Half{0xfeff}); }},
      {"the names' section out of range",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shstrndx), eh.e_shnum); }},
      {"section headers of another size",
       [&](std::string& f) { patch(f, offsetof(Elf64_Ehdr, e_shentsize), Elf64_Half{32}); }},
      {"a 32-bit file", [&](std::string& f) { f[EI_CLASS] = ELFCLASS32; }},
      {"a big-endian file", [&](std::string& f) { f[EI_DATA] = ELFDATA2MSB; }},
      {"the section past the end",
       [&](std::string& f) { patch(f, section + offsetof(Elf64_Shdr, sh_offset), size); }},
      {"the section running past the end",
       [&](std::string& f) { patch(f, section + offsetof(Elf64_Shdr, sh_size), size); }},
      {"the section at an offset that wraps",
       [&](std::string& f) { patch(f, section + offsetof(Elf64_Shdr, sh_offset), UINT64_MAX - 16); }},
      {"the section's name past the names",
       [&](std::string& f) { patch(f, section + offsetof(Elf64_Shdr, sh_name), std::uint32_t{0x7fffffff}); }},
      {"the section holding no bytes of the file",
       [&](std::string& f) { patch(f, section + offsetof(Elf64_Shdr, sh_type), std::uint32_t{SHT_NOBITS}); }},
      {"a second section of the name",
       [&](std::string& f) {
         // .comment's header now points at the same name, so the file holds two sections with it.
         patch(f, header(comment[0].HeaderIndex) + offsetof(Elf64_Shdr, sh_name), ourName);
       }},
      {"the file cut inside the section",
       [&](std::string& f) { f.resize(ours[0].Offset + ours[0].Size / 2); }},
      {"the file cut inside the section headers", [&](std::string& f) { f.resize(eh.e_shoff + 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string damaged = original;
    c.Damage(damaged);
    WriteAll(Stripped, damaged);
    EXPECT_FALSE(TDebugData::Read(Stripped));
  }
  // Writing the original back and reading it again shows that each refusal came from that case's
  // damage.
  WriteAll(Stripped, original);
  EXPECT_TRUE(TDebugData::Read(Stripped));
}

// TOOL and OBJCOPY are paths given by the build; every run names its objcopy explicitly.
std::string Tool(const std::string& args) { return std::string(TOOL) + " --objcopy " + OBJCOPY + " " + args; }

TEST(DebugDataTool, ARunReplacesTheDataOfAnEarlierOne) {
  TempDir dir;
  const std::string copy = dir.Path + "/fixture";
  fs::copy_file(FIXTURE, copy);
  // The bytes the build itself put into the program, which each run of the tool must reproduce
  // exactly.
  const std::string built = SectionBytes(FIXTURE);
  ASSERT_FALSE(built.empty());
  const std::string roots = std::string(" --root ") + SOURCE_ROOT + " --root " + BUILD_ROOT + " ";
  // The second run meets a file that already has the section and must replace it, leaving exactly
  // one copy.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Shell(Tool(roots + copy)), 0);
    auto places = FindSections(copy, ".quorvik_debug");
    ASSERT_EQ(places.size(), 1u);
    // Without SHF_ALLOC the section takes no room in the loaded program.
    EXPECT_EQ(places[0].Flags & SHF_ALLOC, 0u) << "the data would be loaded with the program";
    EXPECT_EQ(SectionBytes(copy), built) << "not the same data as the build's";
  }
  // With --output the tool also writes the bare section bytes to a file.
  ASSERT_EQ(Shell(Tool(roots + "--output " + dir.Path + "/section " + copy)), 0);
  EXPECT_EQ(ReadAll(dir.Path + "/section"), built);

  // A root that holds none of the program: the data is replaced by empty
  // data, not added to.
  ASSERT_EQ(Shell(Tool("--root " + dir.Path + "/elsewhere " + copy + " 2>/dev/null")), 0);
  ASSERT_EQ(FindSections(copy, ".quorvik_debug").size(), 1u);
  // The empty section must still read as valid data, with no functions and no lines.
  std::optional<TDebugData> empty = TDebugData::Read(copy);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->FunctionCount(), 0u);
  EXPECT_EQ(empty->LineCount(), 0u);
}

TEST(DebugDataTool, FailuresEndInAnErrorStatus) {
  TempDir dir;
  const std::string copy = dir.Path + "/fixture";
  fs::copy_file(FIXTURE, copy);
  const std::string root = std::string(" --root ") + SOURCE_ROOT + " ";
  const struct {
    const char* What;
    std::string Command;
  } cases[] = {
      {"objcopy fails", std::string(TOOL) + " --objcopy false" + root + copy},
      {"no objcopy", std::string(TOOL) + " --objcopy " + dir.Path + "/no-objcopy" + root + copy},
      {"a missing executable", Tool(root + dir.Path + "/missing")},
      {"not an ELF file", Tool(root + std::string(FIXTURE_SOURCE))},
      {"no root", Tool(copy)},
      {"an unwritable output", Tool(root + "--output " + dir.Path + "/no/such/folder " + copy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Each failure must end with a non-zero status; the tool's messages are thrown away.
    EXPECT_NE(Shell(c.Command + " 2>/dev/null"), 0);
  }
  // Byte equality with the build's section shows that none of the failed runs wrote into the copy.
  EXPECT_EQ(SectionBytes(copy), SectionBytes(FIXTURE)) << "a failed run changed the file";
}

}  // namespace

// The machine sections of a report, read from this process through
// /proc/self/mem: hand-assembled code and a hand-filled stack in pages of our
// own, between pages that are not mapped at all. (PROT_NONE would not do:
// /proc/<pid>/mem reads such pages the way a debugger does.)
#include "crashreport/machine_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using crashreport::FormatDisassembly;
using crashreport::FormatRegisters;
using crashreport::FormatStackDump;
using crashreport::TCpuState;
using crashreport::TDisasmOptions;
using crashreport::TSourceLine;

constexpr std::uint64_t kPage = 4096;

std::string Hex16(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// pages readable pages with nothing mapped right below and right above them.
class TPages {
 public:
  explicit TPages(std::size_t pages) : FSize(pages * kPage) {
    void* all =
        ::mmap(nullptr, FSize + 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (all == MAP_FAILED) return;
    auto* bytes = static_cast<std::uint8_t*>(all);
    ::munmap(bytes, kPage);
    ::munmap(bytes + kPage + FSize, kPage);
    FData = bytes + kPage;
  }
  ~TPages() {
    if (FData) ::munmap(FData, FSize);
  }
  std::uint8_t* Data() const { return FData; }
  std::uint64_t Start() const { return reinterpret_cast<std::uintptr_t>(FData); }
  std::uint64_t End() const { return Start() + FSize; }

 private:
  std::size_t FSize;
  std::uint8_t* FData = nullptr;
};

class TMemFd {
 public:
  TMemFd() : FFd(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {}
  ~TMemFd() {
    if (FFd >= 0) ::close(FFd);
  }
  int Get() const { return FFd; }

 private:
  int FFd;
};

// ---- registers

TEST(MachineText, RegistersInReadingOrderWithRipFlagsAndFaultAddress) {
  TCpuState cpu;
  // Each register's DWARF number in its top byte, so that a register shown
  // under another's name is seen.
  for (int i = 0; i < 17; ++i) cpu.Regs[i] = (std::uint64_t(i) << 56) | 0xabc0 | std::uint64_t(i);
  cpu.Flags = 0x10246;
  cpu.HaveFlags = true;
  EXPECT_EQ(
      FormatRegisters(cpu, 0x10),
      " rax 0x000000000000abc0  rbx 0x030000000000abc3  rcx 0x020000000000abc2  rdx 0x010000000000abc1\n"
      " rsi 0x040000000000abc4  rdi 0x050000000000abc5  rbp 0x060000000000abc6  rsp 0x070000000000abc7\n"
      " r8  0x080000000000abc8  r9  0x090000000000abc9  r10 0x0a0000000000abca  r11 0x0b0000000000abcb\n"
      " r12 0x0c0000000000abcc  r13 0x0d0000000000abcd  r14 0x0e0000000000abce  r15 0x0f0000000000abcf\n"
      " rip 0x100000000000abd0  rflags 0x00010246 (PF ZF IF RF)\n"
      " fault address 0x0000000000000010\n");
}

TEST(MachineText, FlagsAreNamedInBitOrder) {
  struct {
    std::uint64_t flags;
    bool have;
    const char* rip;  // the rip line after the address
  } cases[] = {
      {0x246, true, "  rflags 0x00000246 (PF ZF IF)"},
      {0x200ed5, true, "  rflags 0x00200ed5 (CF PF AF ZF SF IF DF OF ID)"},
      {0x3202 | 0x4000, true, "  rflags 0x00007202 (IF IOPL=3 NT)"},
      {0x1000, true, "  rflags 0x00001000 (IOPL=1)"},
      {0x2, true, "  rflags 0x00000002"},  // bit 1 is always set and has no name
      {0x1c0100, true, "  rflags 0x001c0100 (TF AC VIF VIP)"},
      {0x246, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    TCpuState cpu;
    cpu.Regs[16] = 0x401000;
    cpu.Flags = c.flags;
    cpu.HaveFlags = c.have;
    std::vector<std::string> lines = Lines(FormatRegisters(cpu, std::nullopt));
    ASSERT_EQ(lines.size(), 5u);  // no fault address line
    EXPECT_EQ(lines[4], " rip 0x0000000000401000" + std::string(c.rip));
  }
}

// ---- stack dump

class StackDump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Stack.Data());
    ASSERT_GE(Mem.Get(), 0);
    std::memset(Stack.Data(), 0, kPage);
  }
  void Put(std::uint64_t address, std::uint64_t value) {
    std::memcpy(Stack.Data() + (address - Stack.Start()), &value, sizeof value);
  }
  std::string Ends(std::uint64_t at) { return "(memory ends at " + Hex16(at) + ": Input/output error)"; }

  TPages Stack{1};
  TMemFd Mem;
};

TEST_F(StackDump, LinesOfTwoWordsAndCharactersUpToTheEndOfTheMapping) {
  std::uint64_t sp = Stack.End() - 48;
  Put(sp, 0x1122334455667788);
  Put(sp + 8, 0x4142434445464748);  // "HGFEDCBA" in memory
  Put(sp + 40, 0x00007f3a1c2b4d10);
  EXPECT_EQ(FormatStackDump(Mem.Get(), sp),
            Hex16(sp) + ": 1122334455667788 4142434445464748  .wfUD3\".HGFEDCBA\n" +          //
                Hex16(sp + 16) + ": 0000000000000000 0000000000000000  ................\n" +  //
                Hex16(sp + 32) + ": 0000000000000000 00007f3a1c2b4d10  .........M+.:...\n" +
                Ends(Stack.End()) + "\n");
}

TEST_F(StackDump, PartialLinesShowWhatIsMissingAndWhy) {
  std::memcpy(Stack.Data() + kPage - 4, "abcd", 4);
  Put(Stack.Start(), 0x3837363534333231);
  Put(Stack.Start() + 16, 0x00000000ddccbbaa);
  struct {
    const char* name;
    std::uint64_t sp;
    std::size_t bytes;
    std::vector<std::string> lines;
  } cases[] = {
      // Memory ends 4 bytes into the second line: the bytes after them are
      // "??" (each word shows its most significant byte first).
      {"ends inside a line",
       Stack.End() - 20,
       64,
       {Hex16(Stack.End() - 20) + ": 0000000000000000 0000000000000000  ................",
        Hex16(Stack.End() - 4) + ": ????????64636261 ????????????????  abcd", Ends(Stack.End())}},
      // A request that is no whole number of lines: the last line is short,
      // with blanks where its other bytes would be.
      {"short request",
       Stack.Start(),
       20,
       {Hex16(Stack.Start()) + ": 3837363534333231 0000000000000000  12345678........",
        Hex16(Stack.Start() + 16) + ":         ddccbbaa" + std::string(17, ' ') + "  ...."}},
      {"sp at the end of the mapping",
       Stack.End(),
       1024,
       {"(the stack pointer " + Hex16(Stack.End()) + " cannot be read: Input/output error)"}},
      {"sp below the mapping",
       Stack.Start() - 8,
       64,
       {"(the stack pointer " + Hex16(Stack.Start() - 8) + " cannot be read: Input/output error)"}},
      {"sp 0", 0, 1024, {"(the stack pointer 0x0000000000000000 cannot be read: Input/output error)"}},
      {"sp beyond what pread can address",
       0xfffffffffffffff0,
       1024,
       {"(the stack pointer 0xfffffffffffffff0 cannot be read: Bad address)"}},
      {"range past 2^64",
       ~std::uint64_t{0},
       ~std::size_t{0},
       {"(the stack pointer 0xffffffffffffffff cannot be read: Bad address)"}},
      {"nothing asked for", Stack.Start(), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(FormatStackDump(Mem.Get(), c.sp, c.bytes)), c.lines);
  }
}

TEST_F(StackDump, AHugeRequestStopsWhereMemoryDoes) {
  std::vector<std::string> lines = Lines(FormatStackDump(Mem.Get(), Stack.Start(), ~std::size_t{0}));
  ASSERT_EQ(lines.size(), kPage / 16 + 1);
  EXPECT_EQ(lines.back(), Ends(Stack.End()));
}

// ---- disassembly

// A hand-assembled function: each instruction's bytes and Capstone's text.
struct TKnownInsn {
  std::vector<std::uint8_t> Bytes;
  std::string Text;
};
const std::vector<TKnownInsn> kFunction = {
    {{0x55}, "push rbp"},
    {{0x48, 0x89, 0xe5}, "mov rbp, rsp"},
    {{0x48, 0x83, 0xec, 0x10}, "sub rsp, 0x10"},
    {{0xc7, 0x45, 0xfc, 0x2a, 0x00, 0x00, 0x00}, "mov dword ptr [rbp - 4], 0x2a"},
    {{0x48, 0xb8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, "movabs rax, 0x1122334455667788"},
    {{0x8b, 0x00}, "mov eax, dword ptr [rax]"},
    {{0x0f, 0x1f, 0x44, 0x00, 0x00}, "nop dword ptr [rax + rax]"},
    {{0x48, 0x8b, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00}, "mov rax, qword ptr [0x10]"},
    {{0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, "nop word ptr [rax + rax]"},
    {{0x89, 0xc7}, "mov edi, eax"},
    {{0x31, 0xc0}, "xor eax, eax"},
    {{0x48, 0x8d, 0x7d, 0xf0}, "lea rdi, [rbp - 0x10]"},
    {{0x0f, 0x0b}, "ud2"},
    {{0xc9}, "leave"},
    {{0xc3}, "ret"},
};

struct TPlaced {
  std::uint64_t Address;
  std::string Text;
};

// A listing line: "=> 0x...: text" or "   0x...: text".
struct TListed {
  bool Marked;
  std::uint64_t Address;
  std::string Text;
  bool operator==(const TListed&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TListed& l) {
  return out << (l.Marked ? "=> " : "   ") << Hex16(l.Address) << ": " << l.Text;
}

// The instruction lines of a listing, and the other lines apart.
std::vector<TListed> Instructions(const std::string& text, std::vector<std::string>* others = nullptr) {
  static const std::regex kInsn("(=>|  ) 0x([0-9a-f]{16}): (.*)");
  std::vector<TListed> listed;
  std::smatch m;
  for (const std::string& line : Lines(text)) {
    if (std::regex_match(line, m, kInsn))
      listed.push_back({m[1] == "=>", std::stoull(m[2], nullptr, 16), m[3]});
    else if (others)
      others->push_back(line);
  }
  return listed;
}

class Disassembly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Code.Data());
    ASSERT_GE(Mem.Get(), 0);
    std::memset(Code.Data(), 0xcc, kPage);  // int3 between and after the copies
  }
  // Copies the function to address, as much of it as fits in the page;
  // returns the first of its instructions in Placed.
  std::size_t Place(std::uint64_t address) {
    std::size_t first = Placed.size();
    for (const TKnownInsn& insn : kFunction) {
      if (address >= Code.End()) break;
      std::size_t room = static_cast<std::size_t>(Code.End() - address);
      std::memcpy(Code.Data() + (address - Code.Start()), insn.Bytes.data(),
                  std::min(room, insn.Bytes.size()));
      Placed.push_back({address, insn.Text});
      address += insn.Bytes.size();
    }
    return first;
  }
  std::uint64_t EndOf(std::size_t index) const {
    return Placed[index].Address + kFunction[index % kFunction.size()].Bytes.size();
  }
  // Placed[first..last] with marked marked.
  std::vector<TListed> Expected(std::size_t first, std::size_t last, std::size_t marked) const {
    std::vector<TListed> listed;
    for (std::size_t i = first; i <= last; ++i)
      listed.push_back({i == marked, Placed[i].Address, Placed[i].Text});
    return listed;
  }

  TPages Code{1};
  TMemFd Mem;
  std::vector<TPlaced> Placed;
};

std::size_t FunctionBytes() {
  std::size_t size = 0;
  for (const TKnownInsn& insn : kFunction) size += insn.Bytes.size();
  return size;
}

TEST_F(Disassembly, ShowsLimitInstructionsAroundTheMarkedOneFromRealOrGuessedBoundaries) {
  // Three copies back to back from the start of the page: copy 1 is
  // Placed[15..29].
  const std::size_t n = kFunction.size();
  for (int copy = 0; copy < 3; ++copy) Place(Code.Start() + copy * FunctionBytes());
  const std::uint64_t start1 = Placed[n].Address, end1 = EndOf(2 * n - 1);
  struct {
    const char* name;
    std::size_t pc;  // index into Placed
    std::uint64_t pcOffset;
    std::uint64_t start, end;  // 0: unknown
    int limit;
    std::size_t first, last;  // expected, indexes into Placed
    const char* note;         // expected part of the note line, "" for none
  } cases[] = {
      {"known start", n + 7, 0, start1, end1, 3, n + 4, n + 10, ""},
      {"limit larger than the function", n + 5, 0, start1, end1, 50, n, 2 * n - 1, ""},
      {"pc at the function's start", n, 0, start1, end1, 3, n, n + 3, ""},
      {"pc inside the movabs", n + 4, 3, start1, end1, 2, n + 2, n + 6, ""},
      {"limit 0", n + 7, 0, start1, end1, 0, n + 7, n + 7, ""},
      {"negative limit", n + 7, 0, start1, 0, -5, n + 7, n + 7, ""},
      // An end at or below pc, or below the start, bounds nothing: the
      // listing runs on into the next copy.
      {"end below the start", n + 12, 0, start1, start1 - 1, 5, n + 7, 2 * n + 2, ""},
      {"unknown start", 2 * n + 6, 0, 0, 0, 3, 2 * n + 3, 2 * n + 9, "the function's start is unknown"},
      {"start too far back", 2 * n + 6, 0, Placed[2 * n + 6].Address - crashreport::kMaxDecodeFromStart - 1,
       0, 3, 2 * n + 3, 2 * n + 9, "is too far back"},
      {"start above pc", 2 * n + 6, 0, Placed[2 * n + 6].Address + 1, 0, 3, 2 * n + 3, 2 * n + 9,
       "is above it"},
      // The start is below the mapping: the guess begins where memory
      // does, at the real start of copy 0.
      {"start cannot be read", 3, 0, Code.Start() - 16, 0, 10, 0, 13, "cannot be read"},
      // The listing runs on into the int3 after the last copy.
      {"unknown start, guess reaches back far", 2 * n + 13, 0, 0, 0, 20, 2 * n - 7, 2 * n + 33,
       "the function's start is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t pc = Placed[c.pc].Address + c.pcOffset;
    std::vector<std::string> others;
    std::vector<TListed> listed =
        Instructions(FormatDisassembly(Mem.Get(), pc, c.start, c.end, {c.limit, false}, {}), &others);
    std::size_t last = std::min(c.last, Placed.size() - 1);
    std::vector<TListed> expected = Expected(c.first, last, c.pc);
    // After the last copy come int3 bytes.
    for (std::size_t extra = last; extra < c.last; ++extra)
      expected.push_back({false, EndOf(Placed.size() - 1) + (extra - last), "int3"});
    EXPECT_EQ(listed, expected);
    if (*c.note) {
      ASSERT_EQ(others.size(), 1u);
      EXPECT_NE(others[0].find("(the instructions before " + Hex16(pc) + " start at guessed boundaries: "),
                std::string::npos)
          << others[0];
      EXPECT_NE(others[0].find(c.note), std::string::npos) << others[0];
    } else {
      EXPECT_EQ(others, std::vector<std::string>{});
    }
  }
}

TEST_F(Disassembly, CodeThatCannotBeReadIsSaidWithWhere) {
  // The function ends where the page does.
  std::size_t first = Place(Code.End() - FunctionBytes());
  std::uint64_t pageEnd = Code.End();
  std::string ioError = ": Input/output error)";
  {
    SCOPED_TRACE("listing runs into the unmapped page");
    std::vector<std::string> others;
    std::vector<TListed> listed = Instructions(
        FormatDisassembly(Mem.Get(), Placed[first + 12].Address, Placed[first].Address, 0, {5, false}, {}),
        &others);
    EXPECT_EQ(listed, Expected(first + 7, first + 14, first + 12));
    EXPECT_EQ(others,
              std::vector<std::string>{"   (the code at " + Hex16(pageEnd) + " cannot be read" + ioError});
  }
  struct {
    const char* name;
    std::uint64_t pc;
    std::string line;
  } unreadable[] = {
      {"pc in the unmapped page", pageEnd + 0x10,
       "   (the code at " + Hex16(pageEnd + 0x10) + " cannot be read" + ioError},
      {"pc 0", 0, "   (the code at 0x0000000000000000 cannot be read" + ioError},
      {"pc 2^63", std::uint64_t{1} << 63, "   (the code at 0x8000000000000000 cannot be read: Bad address)"},
      {"pc 2^64 - 1", ~std::uint64_t{0}, "   (the code at 0xffffffffffffffff cannot be read: Bad address)"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    // Bounds that make no sense change nothing.
    for (std::uint64_t start : {std::uint64_t{0}, c.pc - 1, ~std::uint64_t{0}, Placed[first].Address})
      for (std::uint64_t end : {std::uint64_t{0}, c.pc + 1, std::uint64_t{1}})
        EXPECT_EQ(FormatDisassembly(Mem.Get(), c.pc, start, end, {INT_MAX, true}, {}), c.line + "\n");
  }
}

TEST_F(Disassembly, AnInstructionCutByTheEndOfMemoryIsNotGuessedAt) {
  // The movabs (10 bytes) starts 4 bytes before the unmapped page.
  std::uint64_t start = Code.End() - 4;
  for (int i = 0; i < 4; ++i) start -= kFunction[i].Bytes.size();
  std::size_t first = Place(start);
  ASSERT_EQ(Placed[first + 4].Address, Code.End() - 4);
  std::vector<std::string> others;
  std::vector<TListed> listed = Instructions(
      FormatDisassembly(Mem.Get(), Placed[first + 2].Address, start, 0, {10, false}, {}), &others);
  EXPECT_EQ(listed, Expected(first, first + 3, first + 2));
  EXPECT_EQ(others, std::vector<std::string>{"   (the code at " + Hex16(Code.End()) +
                                             " cannot be read: Input/output error)"});
}

TEST_F(Disassembly, BytesThatAreNoInstructionShowAsBad) {
  // 0x06 (push es) does not exist in 64-bit mode: an illegal instruction at pc.
  std::uint64_t at = Code.Start() + 64;
  Code.Data()[64] = 0x06;
  Code.Data()[65] = 0x06;
  std::size_t first = Place(at + 2);
  std::vector<TListed> listed =
      Instructions(FormatDisassembly(Mem.Get(), at, Code.Start() + 60, 0, {3, false}, {}));
  std::vector<TListed> expected = {{false, at - 3, "int3"},
                                   {false, at - 2, "int3"},
                                   {false, at - 1, "int3"},
                                   {true, at, "(bad)"},
                                   {false, at + 1, "(bad)"},
                                   {false, Placed[first].Address, "push rbp"},
                                   {false, Placed[first + 1].Address, "mov rbp, rsp"}};
  EXPECT_EQ(listed, expected);
}

TEST_F(Disassembly, FormattedColumnsShowOffsetsAndBytes) {
  std::size_t first = Place(Code.Start() + 32);
  std::string text =
      FormatDisassembly(Mem.Get(), Placed[first + 5].Address, Placed[first].Address, 0, {2, true}, {});
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  std::size_t column = std::string::npos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::size_t index = first + 3 + i;
    const TKnownInsn& known = kFunction[index - first];
    char offset[16];
    std::snprintf(offset, sizeof offset, "<+0x%llx>",
                  static_cast<unsigned long long>(Placed[index].Address - Placed[first].Address));
    std::string bytes;
    for (std::uint8_t b : known.Bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, bytes.empty() ? "%02x" : " %02x", b);
      bytes += hex;
    }
    EXPECT_EQ(
        lines[i].rfind((index == first + 5 ? "=> " : "   ") + Hex16(Placed[index].Address) + " " + offset, 0),
        0u);
    std::size_t at = lines[i].find("  " + bytes + " ");
    ASSERT_NE(at, std::string::npos);
    // Mnemonics in one column, operands in the next.
    std::size_t space = known.Text.find(' ');
    std::string mnemonic = known.Text.substr(0, space);
    std::size_t mnemonicAt = lines[i].find(mnemonic + " ", at + 2 + bytes.size());
    if (column == std::string::npos) column = mnemonicAt;
    EXPECT_EQ(mnemonicAt, column);
    EXPECT_EQ(lines[i].substr(column + 7), known.Text.substr(space + 1));  // "movabs " is the widest
  }
}

TEST_F(Disassembly, SourceLinesComeBeforeTheInstructionsWhereTheyChange) {
  // Opening the FIFO without O_NONBLOCK would wait for a writer for ever:
  // that ends the test program instead of the test run.
  ::alarm(60);
  char dirName[] = "/tmp/crashreport_machine_XXXXXX";
  ASSERT_TRUE(::mkdtemp(dirName));
  std::string dir = dirName;
  std::string source = dir + "/unit.cpp";
  std::ofstream(source) << "// first\n\t  int* p = nullptr;\t \n*p = 1;\r\n";
  std::string fifo = dir + "/fifo.cpp";  // opening it to read would wait for a writer
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::size_t first = Place(Code.Start());
  std::map<std::size_t, TSourceLine> table;  // by index of the function's instruction
  for (std::size_t i = 0; i < kFunction.size(); ++i) {
    table[i] = i < 3    ? TSourceLine{source, 2}
               : i < 6  ? TSourceLine{source, 3}
               : i < 7  ? TSourceLine{}               // unknown: nothing shown
               : i < 8  ? TSourceLine{"unit.cpp", 3}  // relative: no text
               : i < 9  ? TSourceLine{}
               : i < 10 ? TSourceLine{"unit.cpp", 3}  // the same line again after an unknown one
               : i < 11 ? TSourceLine{source, 99}     // past the file's end
                        : TSourceLine{fifo, 1};
  }
  int calls = 0;
  auto lookup = [&](std::uint64_t pc) {
    ++calls;
    for (std::size_t i = 0; i < kFunction.size(); ++i)
      if (Placed[first + i].Address == pc) return table[i];
    return TSourceLine{"not an instruction's address", 1};
  };
  std::string text = FormatDisassembly(Mem.Get(), Placed[first + 4].Address, Placed[first].Address,
                                       EndOf(first + 12), {20, false}, lookup);
  std::vector<std::string> expected = {"  " + source + ":2  int* p = nullptr;"};
  for (std::size_t i = 0; i < 13; ++i) {
    if (i == 3) expected.push_back("  " + source + ":3  *p = 1;");
    if (i == 7 || i == 9) expected.push_back("  unit.cpp:3");
    if (i == 10) expected.push_back("  " + source + ":99");
    if (i == 11) expected.push_back("  " + fifo + ":1");
    expected.push_back((i == 4 ? "=> " : "   ") + Hex16(Placed[first + i].Address) + ": " +
                       kFunction[i].Text);
  }
  EXPECT_EQ(Lines(text), expected);
  EXPECT_EQ(calls, 13);
  ::alarm(0);
  fs::remove_all(dir);
}

}  // namespace

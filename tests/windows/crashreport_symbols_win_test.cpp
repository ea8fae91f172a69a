// The crash reporter's names, stacks and machine sections on Windows, read
// from this process through its handle as the crash helper reads another's:
// a paused second thread unwound through this program's functions and the
// system's modules, named from this program's debug data and the system's
// export tables; the disassembly and the stack dump, and memory that cannot
// be read.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "crashreport/cpu_context_win_p.h"
#include "crashreport/debug_data.h"
#include "crashreport/machine_text.h"
#include "crashreport/symbols.h"

using crashreport::FormatDisassembly;
using crashreport::FormatFrames;
using crashreport::FormatStackDump;
using crashreport::TCpuState;
using crashreport::TFrame;
using crashreport::TSymbolizer;

// The second thread's functions, each calling the next from a known line.
HANDLE gStop = nullptr;
std::atomic<bool> gWaiting{false};
int gInnerCallLine = 0, gMiddleCallLine = 0, gOuterCallLine = 0;

__attribute__((noinline)) int SymbolsInner(int depth) {
  gWaiting = true;
  gInnerCallLine = __LINE__ + 1;
  DWORD result = WaitForSingleObject(gStop, INFINITE);
  return static_cast<int>(result) + depth;
}

__attribute__((noinline)) int SymbolsMiddle(int depth) {
  gMiddleCallLine = __LINE__ + 1;
  int result = SymbolsInner(depth + 1);
  return result + 1;
}

__attribute__((noinline)) int SymbolsOuter(int depth) {
  volatile char buffer[64];  // a frame of some size
  buffer[0] = static_cast<char>(depth);
  gOuterCallLine = __LINE__ + 1;
  int result = SymbolsMiddle(depth + buffer[0]);
  return result + 1;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class SymbolsWin : public ::testing::Test {
 protected:
  void SetUp() override {
    Process = OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(Process, nullptr);
  }
  void TearDown() override {
    if (Process) CloseHandle(Process);
  }
  HANDLE Process = nullptr;
};

// The second thread waits inside the system, three of this program's
// functions down; paused, its registers are all there is to start from.
TEST_F(SymbolsWin, APausedThreadIsUnwoundThroughTheSystemAndTheProgramsFunctions) {
  gStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gWaiting = false;
  HANDLE thread = CreateThread(
      nullptr, 0, [](void*) -> DWORD { return static_cast<DWORD>(SymbolsOuter(1)); }, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (!gWaiting) Sleep(1);
  Sleep(100);  // into the wait
  ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  ASSERT_TRUE(GetThreadContext(thread, &context));
  TCpuState cpu = crashreport::CpuStateFrom(context);

  TSymbolizer symbols(static_cast<int>(GetCurrentProcessId()), Process);
  ASSERT_TRUE(symbols.Ok());
  std::vector<TFrame> frames = symbols.Unwind(static_cast<int>(GetThreadId(thread)), cpu, 64);
  ResumeThread(thread);
  SetEvent(gStop);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(gStop);

  std::string text = FormatFrames(frames);
  SCOPED_TRACE(text);
  EXPECT_EQ(frames.front().Pc, cpu.Regs[crashreport::kCpuPc]);
  // The wait is in a system module, named from its exports.
  const TFrame& top = frames.front();
  EXPECT_NE(top.Module.find(".dll"), std::string::npos);
  EXPECT_FALSE(top.Function.empty());

  auto inner = std::find_if(frames.begin(), frames.end(),
                            [](const TFrame& f) { return f.Function.starts_with("SymbolsInner("); });
  ASSERT_NE(inner, frames.end());
  ASSERT_GE(frames.end() - inner, 3);
  // Whatever the system's frames, the program's follow each other, each at
  // its call's line, and name this program's file.
  const struct {
    const char* Function;
    int Line;
  } expected[] = {{"SymbolsInner(int)", gInnerCallLine},
                  {"SymbolsMiddle(int)", gMiddleCallLine},
                  {"SymbolsOuter(int)", gOuterCallLine}};
  for (int i = 0; i < 3; ++i) {
    const TFrame& f = inner[i];
    EXPECT_EQ(f.Function, expected[i].Function);
    EXPECT_EQ(BaseName(f.File), "crashreport_symbols_win_test.cpp");
    EXPECT_EQ(f.Line, expected[i].Line);
    EXPECT_EQ(f.Module, "crashreport_symbols_win_test.exe");
    EXPECT_GT(f.FunctionLine, 0);
    EXPECT_LT(f.Pc, f.FunctionEnd);
  }
  // The frame of the call into the system is named from its module's
  // exports, and ends where its unwind table says.
  const TFrame& wait = inner[-1];
  EXPECT_TRUE(wait.Function == "WaitForSingleObject" || wait.Function == "WaitForSingleObjectEx")
      << wait.Function;
  EXPECT_EQ(wait.Module.find("kernel"), 0u) << wait.Module;
  EXPECT_GT(wait.FunctionEnd, wait.Pc);
  // A system frame named from an export is in the function that starts
  // there, as the system's own unwind table has it. (A system call's stub
  // is a leaf the table leaves out: Wine's ntdll has such.)
  int compared = 0;
  for (auto f = frames.begin(); f != inner; ++f) {
    if (f->Function.empty()) continue;
    std::string at = f->Module + "!" + f->Function;
    HMODULE module = GetModuleHandleA(f->Module.c_str());
    ASSERT_NE(module, nullptr) << at;
    DWORD64 base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(f->Pc, &base, nullptr);
    if (!entry) continue;
    ++compared;
    EXPECT_EQ(base + entry->BeginAddress,
              reinterpret_cast<std::uint64_t>(GetProcAddress(module, f->Function.c_str())))
        << at;
  }
  EXPECT_GT(compared, 0) << "no system frame named from an export";

  // The disassembly around Middle's call marks the call, after its line.
  const TFrame& middle = inner[1];
  std::string code =
      FormatDisassembly(Process, middle.Pc, middle.FunctionStart(), middle.FunctionEnd, {3, false},
                        [&symbols](std::uint64_t pc) { return symbols.LineOf(pc); });
  SCOPED_TRACE(code);
  std::size_t marked = code.find("\n=> ");
  ASSERT_NE(marked, std::string::npos);
  EXPECT_EQ(code.substr(marked + 4 + 2 + 2 * sizeof(void*) + 2, 4), "call");
  EXPECT_NE(code.find("crashreport_symbols_win_test.cpp:" + std::to_string(gMiddleCallLine)),
            std::string::npos);
}

// Memory that ends inside the dump or the listing gives its line, with the
// system's reason. Wine reads memory as a debugger does, pages of no access
// and reserved ones too: an end of memory is found by reading.
TEST_F(SymbolsWin, MemoryThatCannotBeReadEndsTheDumpAndTheListing) {
  auto hex = [](std::uint64_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(address));
    return std::string(text);
  };
  EXPECT_EQ(
      FormatStackDump(Process, 0x10, 16).rfind("(the stack pointer " + hex(0x10) + " cannot be read: ", 0),
      0u);
  std::string nowhere = FormatDisassembly(Process, 0x10, 0, 0, {2, false}, {});
  EXPECT_EQ(nowhere.rfind("   (the code at " + hex(0x10) + " cannot be read: ", 0), 0u) << nowhere;

  // The highest page that can be read, below the top of the address space
  // (of x86-64's 47 bits, or of the 32-bit program's 4 GiB).
  auto readable = [this](std::uint64_t address) {
    char byte;
    SIZE_T read = 0;
    return ReadProcessMemory(Process, reinterpret_cast<void*>(address), &byte, 1, &read) != 0;
  };
  const std::uint64_t top = sizeof(void*) == 8 ? 0x800000000000 : 0x100000000;
  std::uint64_t end = top;
  while (end > top - 0x4000000 && !readable(end - 4096)) end -= 4096;
  if (end <= top - 0x4000000) GTEST_SKIP() << "no end of memory found above " << hex(end);
  std::string dump = FormatStackDump(Process, end - 16, 64);
  SCOPED_TRACE(dump);
  EXPECT_EQ(dump.find(hex(end - 16) + ": "), 0u);
  EXPECT_NE(dump.find("\n(memory ends at " + hex(end) + ": "), std::string::npos);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
}

// The program carries its debug data in its file.
TEST(DebugDataWin, TheProgramsFileCarriesItsDebugData) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string narrow(length * 3, '\0');
  narrow.resize(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), narrow.data(),
                                                   static_cast<int>(narrow.size()), nullptr, nullptr)));
  std::optional<crashreport::TDebugData> data = crashreport::TDebugData::Read(narrow);
  ASSERT_TRUE(data);
  crashreport::TDebugHit hit;
  auto rva = reinterpret_cast<std::uintptr_t>(&SymbolsMiddle) -
             reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  ASSERT_TRUE(data->Lookup(rva, &hit));
  EXPECT_EQ(hit.Function, "SymbolsMiddle(int)");
}

// The real program: built with its debug data under the seal, and installed
// stripped with the data and sealed again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "crashreport/debug_data.h"
#include "crashreport/seal.h"
#include "debug_data_truth.h"

namespace {

namespace fs = std::filesystem;
using crashreport::TDebugData;
using crashreport::TDebugHit;
using crashreport::TSealState;
using debugdatatest::FindSections;
using debugdatatest::TLibdw;

// True only for a path strictly inside root. For a root of /src, /src/a is under it, while /src
// and /src2/a are not.
bool Under(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// A fresh directory under /tmp, removed with all its contents when the object is destroyed.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/crashreport_debug_program_XXXXXX";
    // mkdtemp fills in the XXXXXX of the local array in place, and Path keeps a copy of the
    // result.
    Path = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string Path;
};

// Every function of the program from a unit of the project is found at its
// start with libdw's name, first line and line; no other function is.
TEST(DebugDataProgram, QuorvikCarriesTheDataOfItsOwnUnits) {
  // Exactly one section of the debug data, so Read cannot pick up a second or stale one.
  ASSERT_EQ(FindSections(QUORVIK, ".quorvik_debug").size(), 1u);
  std::optional<TDebugData> data = TDebugData::Read(QUORVIK);
  ASSERT_TRUE(data);
  TLibdw libdw(QUORVIK);
  ASSERT_TRUE(libdw.Ok());
  // Several symbols can start at one address, so the name the data gives is accepted if it matches
  // any of them.
  std::map<std::uint64_t, std::set<std::string>> names;  // aliases share an address
  auto functions = libdw.Functions();
  for (const auto& f : functions) names[f.Start].insert(f.Name);
  int own = 0, other = 0, differing = 0;
  for (const auto& f : functions) {
    SCOPED_TRACE(f.Name);
    const std::string unit = libdw.UnitSource(f.Start);
    TDebugHit hit;
    data->Lookup(f.Start, &hit);
    // A function from a unit outside both the source root and the build root, such as library or
    // start-up code, must have no entry in the data.
    if (!Under(unit, SOURCE_ROOT) && !Under(unit, BUILD_ROOT)) {
      ++other;
      EXPECT_EQ(hit.Function, "") << "from " << (unit.empty() ? "no unit" : unit);
      continue;
    }
    ++own;
    const auto decl = libdw.FunctionDecl(f.Start);
    if (!names[f.Start].count(hit.Function) || hit.FunctionStart != f.Start ||
        hit.FunctionLine != decl.Line || hit.FunctionFile != decl.File) {
      // Every mismatch is counted, but only the first ten are reported, to keep the output short.
      if (differing++ < 10)
        ADD_FAILURE() << "0x" << std::hex << f.Start << std::dec << ": " << hit.Function << " (line "
                      << hit.FunctionLine << "), libdw: " << libdw.Name(f.Start) << " (line " << decl.Line
                      << ")";
    }
    // The line of every byte.
    for (std::uint64_t at = f.Start; at < f.Start + f.Size; ++at) {
      data->Lookup(at, &hit);
      const auto line = libdw.UnitLine(at);
      if (hit.File == line.File && hit.Line == line.Line) continue;
      if (differing++ < 10)
        ADD_FAILURE() << "0x" << std::hex << at << std::dec << " in " << f.Name << ": " << hit.File << ":"
                      << hit.Line << ", libdw: " << line.File << ":" << line.Line;
    }
  }
  EXPECT_EQ(differing, 0);
  // The bounds guard against data that matches only because almost nothing is in it.
  EXPECT_GT(own, 300);
  EXPECT_GT(other, 0) << "nothing left out: the start-up code has no unit of the project";
}

TEST(DebugDataProgram, TheSealCoversTheData) {
  EXPECT_EQ(crashreport::CheckSeal(QUORVIK), TSealState::Ok);
  TempDir dir;
  const std::string copy = dir.Path + "/Quorvik";
  fs::copy_file(QUORVIK, copy);
  auto places = FindSections(copy, ".quorvik_debug");
  ASSERT_EQ(places.size(), 1u);
  {
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    // Flips bit 0x04 of the byte in the middle of the section. The seal must notice the change,
    // and Read must refuse the data.
    f.seekg(static_cast<std::streamoff>(places[0].Offset + places[0].Size / 2));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(places[0].Offset + places[0].Size / 2));
    f.put(static_cast<char>(c ^ 0x04));
  }
  EXPECT_EQ(crashreport::CheckSeal(copy), TSealState::Corrupt);
  EXPECT_FALSE(TDebugData::Read(copy));
}

// The main thread of process pid waits in the event loop's poll: the
// program is up, past its start-up checks.
bool WaitIdle(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  // Samples every 20 ms, up to 1000 times, so it gives up after 20 seconds. It needs five polling
  // samples in a row, 100 ms of idle, and any other sample starts the count again.
  for (int i = 0, idle = 0; i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status = 0;
    // The program has already exited, so it can never come up.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::ifstream in(path);
    std::string number;
    in >> number;
    idle = number == "7" || number == "271" ? idle + 1 : 0;  // poll, ppoll
    if (idle == 5) return true;
  }
  return false;
}

TEST(DebugDataInstall, InstalledProgramIsStrippedCarriesTheDataAndStarts) {
  TempDir dir;
  const std::string prefix = dir.Path + "/prefix";
  const std::string command = std::string(CMAKE_COMMAND) + " --install '" + BUILD_ROOT + "' --prefix '" +
                              prefix + "' > '" + dir.Path + "/install.log' 2>&1";
  // Installs the build into the temporary prefix, with the install's output kept in a log that is
  // shown if the install fails.
  ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir.Path + "/install.log").rdbuf();
  const std::string installed = prefix + "/" + INSTALL_BINDIR + "/Quorvik";
  ASSERT_TRUE(fs::exists(installed));
  // The installed program has lost its symbol table and its DWARF, but it must still be sealed and
  // carry the same counts as the built program.
  EXPECT_TRUE(FindSections(installed, ".symtab").empty());
  EXPECT_TRUE(FindSections(installed, ".debug_info").empty());
  EXPECT_EQ(crashreport::CheckSeal(installed), TSealState::Ok);
  std::optional<TDebugData> data = TDebugData::Read(installed);
  std::optional<TDebugData> built = TDebugData::Read(QUORVIK);
  ASSERT_TRUE(data && built);
  EXPECT_EQ(data->FunctionCount(), built->FunctionCount());
  EXPECT_EQ(data->LineCount(), built->LineCount());

  // It passes its own check at start and comes up.
  pid_t pid = ::fork();
  // The child runs the installed program with the offscreen Qt platform. Its stdout and stderr
  // both go to run.log, and it exits with 127 if exec fails.
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::chdir(dir.Path.c_str());
    const std::string log = dir.Path + "/run.log";
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out) ::dup2(::fileno(stdout), 2);
    ::execl(installed.c_str(), installed.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The child is killed and reaped before the result is checked, so a failed wait leaves no
  // process behind.
  const bool up = WaitIdle(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(up) << std::ifstream(dir.Path + "/run.log").rdbuf();
}

}  // namespace

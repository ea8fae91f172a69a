#include "crashreport/seal.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../support/file_bytes.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = 0;
  std::string Output;
};

TRun RunSealed(const std::string& program, const std::string& reportFile) {
  // Without a display: the refusal must still end with status 1, whatever
  // the toolkit does about the missing display.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program + "' sealed '" +
                        reportFile + "' /nonexistent 2>&1";
  TRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  run.Status = ::pclose(pipe);
  return run;
}

// Bytes that do not repeat with any short period, so that a hash reading
// lanes or stripes in the wrong order gives a different value.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 8) * 13 + 3) & 0xff);
  return bytes;
}

std::string Le64(std::uint64_t v) {
  std::string bytes;
  for (int i = 0; i < 8; ++i, v >>= 8) bytes += static_cast<char>(v & 0xff);
  return bytes;
}

// XXH3 64-bit, seed 0, as `xxhsum -H3` printed it for these inputs (written
// out to files first). The sizes reach each of XXH3's code paths: empty, 1-3,
// 4-8, 9-16, 17-128, 129-240 bytes, and the long one (stripes and blocks).
TEST(SealHash, MatchesXxh3) {
  const struct {
    std::string Input;
    std::uint64_t Hash;
  } cases[] = {
      {"", 0x2D06800538D394C2},
      {"a", 0xE6C632B61E964E1F},
      {"Quorvik", 0x0E86ABFD55402C61},
      {Pattern(16), 0xB8C859B0F030B585},
      {Pattern(100), 0xB5937857F0D78C9F},
      {Pattern(200), 0x746CD0025327BF5B},
      {Pattern(5000), 0x242C1CF3B0A36594},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input.size());
    EXPECT_EQ(crashreport::SealHash(c.Input), c.Hash);
  }
}

class Seal : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/crashreport_seal_XXXXXX";
    Dir = ::mkdtemp(name);
    Copy = Dir + "/crasher";
    fs::copy_file(CRASHER, Copy);
  }
  void TearDown() override { fs::remove_all(Dir); }
  void FlipByteAt(std::size_t offset) {
    std::fstream f(Copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(c ^ 0x20));
  }
  std::string Dir, Copy;
};

TEST_F(Seal, DetectsDamageAnywhereInTheFile) {
  EXPECT_EQ(crashreport::CheckSeal(Copy), crashreport::TSealState::NotSealed);
  std::string error;
  ASSERT_TRUE(crashreport::SealFile(Copy, &error)) << error;
  EXPECT_EQ(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
  ASSERT_TRUE(crashreport::SealFile(Copy, &error)) << "sealing twice replaces the trailer";
  EXPECT_EQ(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
  std::size_t size = fs::file_size(Copy);
  EXPECT_EQ(size, fs::file_size(CRASHER) + 24);
  for (std::size_t offset : {std::size_t(0), size / 3, size - 25, size - 1}) {
    SCOPED_TRACE(offset);
    FlipByteAt(offset);
    EXPECT_NE(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
    FlipByteAt(offset);
    EXPECT_EQ(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
  }
  fs::resize_file(Copy, size - 1000);
  EXPECT_NE(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
  EXPECT_EQ(crashreport::CheckSeal(Dir + "/missing"), crashreport::TSealState::Unreadable);
  EXPECT_FALSE(crashreport::SealFile(Dir + "/missing", &error));
  EXPECT_NE(error.find(Dir + "/missing"), std::string::npos);
}

// The trailer byte for byte, for content whose hash `xxhsum -H3` gave
// (535607e5773864e1); larger than the chunks CheckSeal reads, and not a
// multiple of them.
TEST_F(Seal, TrailerIsMagicLengthAndHash) {
  const std::string content = Pattern(300000);
  std::ofstream(Copy, std::ios::binary | std::ios::trunc) << content;
  std::string error;
  ASSERT_TRUE(crashreport::SealFile(Copy, &error)) << error;
  const std::string sealed = ReadAll(Copy);
  ASSERT_EQ(sealed.size(), content.size() + 24);
  EXPECT_TRUE(sealed.compare(0, content.size(), content) == 0) << "the content was changed";
  EXPECT_EQ(sealed.substr(content.size()), "QVSEAL03" + Le64(300000) + Le64(0x535607E5773864E1));
  EXPECT_EQ(crashreport::CheckSeal(Copy), crashreport::TSealState::Ok);
  // Found through a link, as /proc/self/exe leads to the program's file.
  fs::create_symlink(Copy, Dir + "/link");
  EXPECT_EQ(crashreport::CheckSeal(Dir + "/link"), crashreport::TSealState::Ok);
  EXPECT_EQ(crashreport::CheckSeal("/proc/self/exe"), crashreport::TSealState::NotSealed);
}

// The file offset of a byte of ELF file path's section name (".comment"
// holds the compilers' notes, which nothing loads or runs), or 0.
std::size_t SectionOffset(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return 0;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh{};
    std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= file.size()) std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  Elf64_Shdr names = section(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (names.sh_offset + sh.sh_name < file.size() && file.c_str() + names.sh_offset + sh.sh_name == name &&
        sh.sh_size > 1)
      return sh.sh_offset + 1;
  }
  return 0;
}

TEST_F(Seal, CorruptedCopyOfTheProgramIsRefusedAtStart) {
  std::string error;
  ASSERT_TRUE(crashreport::SealFile(Copy, &error)) << error;
  TRun good = RunSealed(Copy, Dir + "/bugreport.txt");
  ASSERT_TRUE(WIFEXITED(good.Status) && WEXITSTATUS(good.Status) == 0) << good.Output;
  EXPECT_NE(good.Output.find("started"), std::string::npos);

  // A byte the loader never reads, so that only the seal can notice (a byte
  // of code or data might break the program before it starts to check).
  std::size_t comment = SectionOffset(Copy, ".comment");
  ASSERT_NE(comment, 0u);
  FlipByteAt(comment);
  TRun bad = RunSealed(Copy, Dir + "/bugreport.txt");
  ASSERT_TRUE(WIFEXITED(bad.Status)) << bad.Output;
  EXPECT_EQ(WEXITSTATUS(bad.Status), 1) << bad.Output;
  EXPECT_EQ(bad.Output.find("started"), std::string::npos);
  EXPECT_NE(bad.Output.find(Copy + " is corrupt"), std::string::npos) << bad.Output;
}

}  // namespace

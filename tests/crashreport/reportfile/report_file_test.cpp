#include "crashreport/report_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../../support/in_child.h"
#include "../../support/scoped_env.h"
#include "report_file_fixture.h"

namespace {

namespace fs = std::filesystem;
using crashreport::AppendReport;
using crashreport::FrameReport;
using crashreport::ParseReports;
using crashreport::ReadReports;

// Holds an exclusive lock on path in a child process until it is killed;
// for 10 s at most, so that a wait without bound in the code under test
// still ends.
pid_t HoldLock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "l", 1) != 1) ::_exit(1);
    ::sleep(10);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  bool locked = child > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return locked ? child : 0;
}

void EndChild(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

class ReportFile : public ReportFileTest {
 protected:
  void SetUp() override {
    ReportFileTest::SetUp();
    // A wait that never ends (a FIFO opened for reading, a lock held
    // elsewhere) ends the test program instead of the test run.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    ReportFileTest::TearDown();
  }
  void RunPlantedFileCases(bool needsRoot) const;
  void RunUnsafeFolderCases(bool needsRoot) const;
};

// What a trim that was cut off leaves beside the file (the process killed
// while it wrote the new file, or before it renamed it), on a file near its
// limit: the next save keeps its report, removes our own leftovers, follows
// no link and keeps the limit.
TEST_F(ReportFile, WhatACutOffTrimLeftGoesAtTheNextSave) {
  constexpr std::size_t kLimit = 4000;
  std::vector<std::string> old;
  std::string full;
  for (int n = 0; full.size() + FrameReport(Report(n, 300)).size() <= kLimit; ++n) {
    old.push_back(Report(n, 300));
    full += FrameReport(old.back());
  }
  const std::string rewrite = FrameReport(old.back()) + FrameReport(Report(99, 300));
  struct {
    const char* What;
    std::string Leftover;  // at <path>.tmp.<pid>
    bool Link;             // a symbolic link to the victim instead
  } cases[] = {
      {"no leftover", "", false},
      {"new file cut off halfway", rewrite.substr(0, rewrite.size() / 2), false},
      {"new file whole, never renamed", rewrite, false},
      {"symbolic link at a leftover's name", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dir);
    fs::create_directory(Dir);
    Write(full);
    std::ofstream(Dir + "/victim") << "victim\n";
    const std::string leftover = Path + ".tmp.4194301";
    if (c.Link) fs::create_symlink(Dir + "/victim", leftover);
    if (!c.Leftover.empty()) std::ofstream(leftover, std::ios::binary) << c.Leftover;

    auto result = AppendReport(Path, Report(100, 300), kLimit);
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.TrimError, "");
    std::vector<std::string> reports = ReadReports(Path);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), Report(100, 300));
    // The newest old ones that fit, in order.
    std::vector<std::string> kept(old.end() - static_cast<std::ptrdiff_t>(reports.size() - 1), old.end());
    kept.push_back(Report(100, 300));
    EXPECT_EQ(reports, kept);
    EXPECT_LE(Content().size(), kLimit);
    EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), c.Link);
    EXPECT_EQ(FileText(Dir + "/victim"), "victim\n");
  }
}

TEST_F(ReportFile, TwoProcessesAppendingAtOnceBothLandWhole) {
  // A small limit makes the writers rewrite the file under each other too.
  for (std::size_t limit : {std::size_t(1) << 20, std::size_t(6000)}) {
    SCOPED_TRACE(limit);
    fs::remove(Path);
    constexpr int kEach = 60;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = ::fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        for (int i = 0; i < kEach; ++i)
          if (!AppendReport(Path, Report(c * 1000 + i, 150 + i * 3), limit).Ok) ::_exit(1);
        ::_exit(0);
      }
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectBothWritersLanded(limit, kEach);
  }
}

TEST_F(ReportFile, UnwritablePlaceGivesAnErrorNotACrash) {
  // Tests run as root, which ignores permission bits: provoke failures that
  // bind root too.
  std::ofstream(Dir + "/plain") << "x";
  struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"folder is a regular file", Dir + "/plain/bugreport.txt"},
      {"folder in /proc", "/proc/self/bugreport.txt"},
      {"folder missing", Dir + "/missing/bugreport.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = AppendReport(c.path, "report\n", 50000);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error.rfind("cannot save the bug report to " + c.path + ": ", 0), 0u) << result.Error;
  }
}

TEST_F(ReportFile, ChoosesExecutableFolderOnlyWhenWritable) {
  EXPECT_EQ(crashreport::ChooseReportPath("bugreport.txt", Dir, Dir + "/state"), Dir + "/bugreport.txt");
  EXPECT_FALSE(fs::exists(Dir + "/bugreport.txt")) << "choosing must not leave a file";
  for (const std::string& exeDir : {std::string("/proc/self"), Dir + "/missing"}) {
    SCOPED_TRACE(exeDir);
    std::string path = crashreport::ChooseReportPath("bugreport.txt", exeDir, Dir + "/state");
    EXPECT_EQ(path, Dir + "/state/Quorvik/bugreport.txt");
    EXPECT_TRUE(fs::is_directory(Dir + "/state/Quorvik"));
    EXPECT_TRUE(AppendReport(path, "r\n", 1000).Ok);
  }
  ::setenv("XDG_STATE_HOME", (Dir + "/xdg").c_str(), 1);
  EXPECT_EQ(crashreport::ChooseReportPath("b.txt", "/proc/self"), Dir + "/xdg/Quorvik/b.txt");
  ::unsetenv("XDG_STATE_HOME");
}

// Something other than our own report file, free to use, at the report's
// name or at the rewrite's temporary name: each is refused within a few
// seconds, with nothing written through it and nothing at the name changed,
// and SaveReport takes the report to the state folder instead. At the
// temporary name only the trim is refused: the report is in the file first.
struct TPlantedFile {
  const char* What;
  bool NeedsRoot;
  bool Lands;  // the report lands in the file all the same
  // Plants it in dir, where victim holds "victim\n"; returns a child process
  // to end afterwards, or 0.
  std::function<pid_t(const std::string& dir, const std::string& path)> Plant;
  const char* Reason;  // in the error
  int Errno;           // of OpenReportForAppend; 0 when it opens the file
};

const TPlantedFile kPlantedFiles[] = {
    {"symbolic link to another file", false, false,
     [](const std::string& dir, const std::string& path) {
       fs::create_symlink(dir + "/victim", path);
       return 0;
     },
     "symbolic link", ELOOP},
    {"FIFO", false, false,
     [](const std::string&, const std::string& path) {
       ::mkfifo(path.c_str(), 0600);
       return 0;
     },
     "not a regular file", ENXIO},
    {"symbolic link at the rewrite's temporary name", false, true,
     [](const std::string& dir, const std::string& path) {
       // A damaged tail makes the append rewrite the file.
       std::ofstream(path) << "junk\n";
       fs::create_symlink(dir + "/victim", path + ".tmp." + std::to_string(::getpid()));
       return 0;
     },
     ".tmp.", 0},
    {"lock held by another process", false, false,
     [](const std::string&, const std::string& path) { return HoldLock(path); }, "locked by another process",
     EWOULDBLOCK},
    {"file of another user", true, false,
     [](const std::string&, const std::string& path) {
       std::ofstream(path) << "victim\n";
       EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       return 0;
     },
     "owned by another user", EPERM},
};

void ReportFile::RunPlantedFileCases(bool needsRoot) const {
  int n = 0;
  for (const auto& c : kPlantedFiles) {
    if (c.NeedsRoot != needsRoot) continue;
    SCOPED_TRACE(c.What);
    std::string dir = Dir + "/" + std::to_string(n++);
    std::string path = dir + "/bugreport.txt";
    fs::create_directory(dir);
    std::ofstream(dir + "/victim") << "victim\n";
    pid_t child = c.Plant(dir, path);
    struct stat st {};
    std::string before = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? FileText(path) : "";

    auto start = std::chrono::steady_clock::now();
    auto result = AppendReport(path, "report\n", 100000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.Ok, c.Lands);
    const std::string& error = c.Lands ? result.TrimError : result.Error;
    EXPECT_EQ(error.rfind("cannot save the bug report to " + path, 0), 0u) << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadReports(path), c.Lands ? std::vector<std::string>{"report\n"} : std::vector<std::string>{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int fd = crashreport::OpenReportForAppend(path.c_str(), 200);
    EXPECT_EQ(fd < 0 ? errno : 0, c.Errno) << std::strerror(errno);
    if (fd >= 0) ::close(fd);

    TScopedEnv state("XDG_STATE_HOME", (dir + "/state").c_str());
    auto saved = crashreport::SaveReport(path, "report\n", 100000);
    EXPECT_EQ(saved.Ok ? saved.Path : saved.Error, c.Lands ? path : dir + "/state/Quorvik/bugreport.txt");
    if (!c.Lands) {
      EXPECT_EQ(ReadReports(dir + "/state/Quorvik/bugreport.txt"), std::vector<std::string>{"report\n"});
    }

    if (child) EndChild(child);
    EXPECT_EQ(FileText(dir + "/victim"), "victim\n");
    if (!before.empty() && !c.Lands) {
      EXPECT_EQ(FileText(path), before);
    }
  }
}

TEST_F(ReportFile, RefusesWhatIsPlantedAtTheReportName) { RunPlantedFileCases(false); }

TEST_F(ReportFile, RefusesAReportFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  RunPlantedFileCases(true);
}

TEST_F(ReportFile, NewFilesAndFoldersAreForTheUserAlone) {
  // With no umask, files and folders get exactly the modes they are made with.
  mode_t umask = ::umask(0);
  TScopedEnv xdg("XDG_STATE_HOME", nullptr), home("HOME", (Dir + "/home").c_str());
  std::string path = crashreport::ChooseReportPath("bugreport.txt", "/proc/self");
  ASSERT_EQ(path, Dir + "/home/.local/state/Quorvik/bugreport.txt");
  for (const char* folder : {"/home", "/home/.local", "/home/.local/state", "/home/.local/state/Quorvik"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fs::symlink_status(Dir + folder).permissions(), fs::perms::owner_all);
  }
  ASSERT_TRUE(AppendReport(path, Report(1, 100), 100000).Ok);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Past the limit, the file is rewritten through a new one.
  ASSERT_TRUE(AppendReport(path, Report(2, 100), 300).Ok);
  ASSERT_EQ(ReadReports(path), std::vector<std::string>{Report(2, 100)});
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ::umask(umask);
}

// What the state folder's base comes from; "~" stands for the home folder
// that the password database gives. Never a shared folder such as /tmp.
TEST_F(ReportFile, StateFolderBase) {
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  const struct {
    const char* What;
    const char* Xdg;   // nullptr: unset
    const char* Home;  // nullptr: unset
    std::string Expected;
  } cases[] = {
      {"XDG_STATE_HOME", "/x/state/", "/h", "/x/state/Quorvik/b.txt"},
      {"relative XDG_STATE_HOME", "x/state", "/h", "/h/.local/state/Quorvik/b.txt"},
      {"HOME", "", "/h", "/h/.local/state/Quorvik/b.txt"},
      {"neither set", nullptr, nullptr, "~/.local/state/Quorvik/b.txt"},
      {"relative HOME", nullptr, "h", "~/.local/state/Quorvik/b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TScopedEnv xdg("XDG_STATE_HOME", c.Xdg), home("HOME", c.Home);
    std::string expected = c.Expected[0] == '~' ? user->pw_dir + c.Expected.substr(1) : c.Expected;
    EXPECT_EQ(crashreport::FallbackReportPath("b.txt"), expected);
  }
  EXPECT_EQ(crashreport::FallbackReportPath("b.txt", "/given"), "/given/Quorvik/b.txt");
}

TEST_F(ReportFile, NoStateFolderForAUserWithoutAHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user unknown to the password database";
  uid_t stranger = 4000000;
  while (::getpwuid(stranger)) ++stranger;
  std::string result = InChild([&] {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return std::string("cannot become a stranger");
    auto saved = crashreport::SaveReport("/proc/self/bugreport.txt", "report\n", 100000);
    return crashreport::FallbackReportPath("bugreport.txt") + "\n" +
           crashreport::ChooseReportPath("bugreport.txt", "/proc/self") + "\n" + saved.Error;
  });
  // No fallback path, so the report stays where it failed, with the reason.
  EXPECT_EQ(result.substr(0, result.find("\n", 1)), "\n/proc/self/bugreport.txt") << result;
  EXPECT_NE(result.find("\ncannot save the bug report to /proc/self/bugreport.txt: open: "),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("; cannot save the bug report to a state folder: no base folder"), std::string::npos)
      << result;
}

// A state folder that is not safe to put reports in: refused, with the
// folder named, and nothing written in or through it.
struct TUnsafeFolder {
  const char* What;
  const char* Folder;  // below the home folder
  bool Link;           // a symbolic link to another folder, else a folder:
  mode_t Mode;         // with this mode
  bool OtherUser;      // owned by another user (needs root)
  const char* Reason;
};

const TUnsafeFolder kUnsafeFolders[] = {
    {"symbolic link for .local", "/.local", true, 0, false, "it is a symbolic link"},
    {"symbolic link for Quorvik", "/.local/state/Quorvik", true, 0, false, "it is a symbolic link"},
    {"Quorvik writable by group", "/.local/state/Quorvik", false, 0770, false,
     "it is writable by group or others"},
    {"Quorvik writable by others", "/.local/state/Quorvik", false, 0703, false,
     "it is writable by group or others"},
    {".local of another user", "/.local", false, 0700, true, "it is owned by another user"},
    {"Quorvik of another user", "/.local/state/Quorvik", false, 0700, true, "it is owned by another user"},
};

void ReportFile::RunUnsafeFolderCases(bool needsRoot) const {
  int n = 0;
  for (const auto& c : kUnsafeFolders) {
    if (c.OtherUser != needsRoot) continue;
    SCOPED_TRACE(c.What);
    std::string dir = Dir + "/" + std::to_string(n++);
    std::string home = dir + "/home", folder = home + c.Folder;
    fs::create_directories(fs::path(folder).parent_path());
    fs::create_directory(dir + "/elsewhere");
    if (c.Link) {
      fs::create_directory_symlink(dir + "/elsewhere", folder);
    } else {
      fs::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), c.Mode), 0);
      if (c.OtherUser) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      }
    }
    TScopedEnv xdg("XDG_STATE_HOME", nullptr), homeEnv("HOME", home.c_str());

    EXPECT_EQ(crashreport::ChooseReportPath("bugreport.txt", "/proc/self"), "/proc/self/bugreport.txt");
    auto saved = crashreport::SaveReport("/proc/self/bugreport.txt", "report\n", 100000);
    EXPECT_FALSE(saved.Ok);
    EXPECT_NE(saved.Error.find("; cannot save the bug report to " + folder + ": unsafe folder: " + c.Reason),
              std::string::npos)
        << saved.Error;
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      EXPECT_TRUE(entry.is_directory() || entry.is_symlink()) << entry.path() << " written";
    }
  }
}

TEST_F(ReportFile, RefusesAnUnsafeStateFolder) { RunUnsafeFolderCases(false); }

TEST_F(ReportFile, RefusesAStateFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  RunUnsafeFolderCases(true);
}

TEST_F(ReportFile, OpenReportForAppendGivesALockedFileToAppendTo) {
  Write(crashreport::FrameReport("old\n"));
  int fd = crashreport::OpenReportForAppend(Path.c_str(), 100);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  int other = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "not locked";
  // Another opener waits its time, then gives up.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(crashreport::OpenReportForAppend(Path.c_str(), 300), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(2));

  std::string entry = crashreport::FrameReport("new\n");
  EXPECT_EQ(::write(fd, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
  ::close(fd);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "still locked after close";
  ::close(other);
  EXPECT_EQ(ReadReports(Path), (std::vector<std::string>{"old\n", "new\n"}));
}

TEST_F(ReportFile, FolderDeeperThanPathMaxThroughItsFd) {
  // A folder whose full path passes PATH_MAX is reached as /proc/self/fd/<n>.
  int dir = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string name(200, 'd');
  std::size_t depth = 0;
  while (dir >= 0 && depth * (name.size() + 1) <= PATH_MAX) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    ++depth;
  }
  ASSERT_GE(dir, 0);
  std::string folder = "/proc/self/fd/" + std::to_string(dir);
  std::string path = crashreport::ChooseReportPath("bugreport.txt", folder, Dir + "/state");
  ASSERT_EQ(path, folder + "/bugreport.txt");
  // Small limits: the later appends rewrite the file through a temporary one.
  for (int n = 0; n < 4; ++n) {
    auto result = AppendReport(path, Report(n, 300), 1000);
    ASSERT_TRUE(result.Ok) << result.Error;
  }
  EXPECT_EQ(ReadReports(path), (std::vector<std::string>{Report(2, 300), Report(3, 300)}));
  int fd = crashreport::OpenReportForAppend(path.c_str(), 100);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
  ::close(dir);
}

}  // namespace

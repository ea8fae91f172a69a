// Where the running program's file lies: found once, at start, while the file
// at that path is still the one running. Later the file may be replaced (an
// update) or its folder's path may be too long for the kernel to print; the
// crash reporter still names the program by this path, finds its helper
// programs and its report file in this folder, and restarts what is now at
// this path. Paths are UTF-8 on both systems; on Windows with '\\' between
// names, and DirFd, OpenFolder and KernelPathToPath are Linux's alone.
// Internal; Qt-free.
#pragma once

#include <string>
#include <string_view>

namespace crashreport::detail {

struct TProgramLocation {
  std::string Path;  // the executable's full path, of any length; "" when it could not be found
  std::string Dir;   // its folder ("/" for a program in the root)
  std::string Name;  // its file name
  int DirFd = -1;    // the folder, held open (O_PATH, close-on-exec); -1 when it could not be opened

  // name in the folder as a path that system calls take: Dir + "/" + name
  // while that is shorter than PATH_MAX, else "/proc/self/fd/<DirFd>/" +
  // name, which holds in this process and in children that inherit DirFd
  // under the same number. "" when neither is known. On Windows always
  // Dir + "\\" + name (a long one reaches the system through
  // SystemPath, system_win_p.h).
  std::string Reach(std::string_view name) const;

  // The folder itself, in the same way (Dir, or "/proc/self/fd/<DirFd>").
  std::string ReachDir() const;
};

// The location of this process's executable, found on the first call (the
// crash reporter calls it first thing at start). From /proc/self/exe; when
// the kernel cannot print that path (longer than a page), from the
// executable's entry in /proc/self/maps. On Windows from
// GetModuleFileNameW, of any length. Not async-signal-safe; the result
// may be read from a signal handler once it exists.
const TProgramLocation& ProgramLocation();

// Opens the folder at path, of any length, one name at a time where it is
// longer than the system takes (O_PATH, close-on-exec). -1 with errno when
// it cannot.
int OpenFolder(const std::string& path);

// The path printed by the kernel for a mapped or linked file, as a path: a
// " (deleted)" suffix (the file was replaced or removed since) dropped, and
// "\012" made a newline again (man 5 proc: /proc/pid/maps).
std::string KernelPathToPath(std::string_view printed);

}  // namespace crashreport::detail

// The report's sections about the system around a process: its modules, the
// processes running beside it and the machine's hardware. Qt-free. The crash
// helper calls these from outside the crashed process (with ptrace rights
// over it), so nothing here is async-signal-safe: they allocate, read /proc
// and files, and FormatHardware forks. None throws; none waits for long: the
// one wait on another party, the X display, is bounded (kScreenQueryMs).
//
// On Windows the same sections come from the system's own calls, in the
// same line formats where they fit (see each function); nothing there forks
// or waits on another party.
//
// Each returns the section's body, lines that start with a space and end in
// a newline; the caller writes the title ("modules:"). Names taken from the
// system (paths, process names, user names) are printed with control
// characters, bytes that are no UTF-8 and backslashes escaped as \xHH
// ("\x0a", "\xff", "\x5c"), so that every entry stays one line of text.
#pragma once

#include <string>

namespace crashreport {

// How long FormatHardware waits for the X display to answer.
inline constexpr int kScreenQueryMs = 1000;

// Every file mapped into process pid, from /proc/<pid>/maps, one line each in
// address order:
//
//   " 0x00007f5a1c200000 0x0000000000214000 4f8e...c3 6.4.2 /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2"
//
// the lowest address of the file's mappings, the end of its last mapping
// minus that, its GNU build id (hex, "-" when it has none or it cannot be
// read), its version and its path. The version: for the program (the file
// at executable, or the one /proc/<pid>/exe names), programVersion; for
// other files the part of the file name after its last ".so." when that is
// a version number (libQt6Core.so.6.4.2 -> 6.4.2); "-" when there is none.
// A file mapped again from its start (loaded twice, or also mapped as data)
// gets a line per mapping of it. The vdso is listed as [vdso], its build id
// read from memory; device memory (/dev/...) and anonymous shared memory
// are no files and are left out.
//
// A file deleted or replaced since it was mapped gets " [deleted]" or
// " [replaced]" after its path (a memfd " [memory file]"); its build id, and
// that of a file whose path opens no longer or opens another file (another
// mount namespace), is read from the mapped file through
// /proc/<pid>/map_files/, or when that is refused (it takes CAP_SYS_ADMIN)
// from the process's memory, where the loader mapped the file's notes.
//
// When the maps cannot be read (the process ended, no permission), one line
// saying so: " (cannot read /proc/<pid>/maps: <reason>)".
//
// Windows: every module of the Toolhelp snapshot, by address: its base, its
// size, "-" for the build id (PE files carry none), the file version of its
// version block (the program's: programVersion, when given) and its path,
// backslashes as they are:
//
//   " 0x000000007b600000 0x0000000000195000 - 10.0.18362.1350 C:\windows\system32\kernel32.dll"
//
// or " (cannot list the modules of process <pid>: <reason>)".
std::string FormatModules(int pid, const std::string& executable, const std::string& programVersion);

// Every process the user may see (the numbered entries of /proc), by pid:
//
//   "    1234 alice           52344 KiB bash"
//
// pid, effective user's name (the uid when it has none), resident memory
// (0 for kernel threads and zombies) and name (comm). A process that ends
// while it is read is left out. When /proc cannot be listed, one line
// saying why.
//
// Windows: the Toolhelp snapshot's processes, with the user and the working
// set where the process lets them be read ("-" where not: the system's own
// processes), and the program's file name.
std::string FormatProcesses();

// The machine, one fact a line: processor (model name from /proc/cpuinfo,
// logical cores online, physical cores), memory (total and available, from
// /proc/meminfo), screens, kernel (uname) and distribution (PRETTY_NAME of
// os-release). Facts that cannot be read say so in their line.
//
// Screens come from the X display that DISPLAY names: a line per X screen
// with its size as the core protocol states it, then a line per RandR 1.5
// monitor on it, then the logical density that toolkits lay out for when
// the resource database sets Xft.dpi:
//
//   " X screen 0: 3840x1080 pixels, 1016x286 mm, 96 dpi"
//   " monitor DP-1: 1920x1080 pixels at +0+0, 527x296 mm, 93 dpi, primary"
//   " monitor Virtual-1: 1920x1080 pixels at +1920+0, no physical size"
//   " logical density: 144 dpi (Xft.dpi)"
//
// Densities are pixels per inch across. A monitor whose output knows no
// physical size says so: the server's stand-in size (96 dpi) measures
// nothing. The display is asked in a child process that is killed after
// kScreenQueryMs; without screens the line says why (no DISPLAY, a Wayland
// session without X, the display did not answer, cannot connect).
//
// Windows: processor (the registry's name), cores, memory, a line per
// monitor with the density layouts are scaled by on it (GetDpiForMonitor
// where the system has it; the panel's own in brackets where known and
// different), the system's density, the Windows version, and under Wine
// Wine's:
//
//   " monitor \\.\DISPLAY1: 1280x1024 pixels at +0+0, 120 dpi, primary"
//   " system density: 120 dpi"
//   " system: Windows 10.0.19045 (Windows 10 Pro 22H2, x86_64)"
//   " Wine: 9.0"
std::string FormatHardware();

}  // namespace crashreport

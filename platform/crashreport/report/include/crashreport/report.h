// The text of a bug report. Qt-free; allocates, so never called inside a
// signal handler (the helper builds fatal-signal reports from outside).
//
// Layout: a header of "name : value" lines, then sections, each a title line
// ending in ':' and lines that start with a space:
//   - the notation line: how lines and addresses are given (see Notation());
//   - "call stack where the exception was thrown" (exceptions);
//   - "threads": every thread, the failing one first and marked with '*':
//     id, name, state, call stack;
//   - "registers of the failing thread", "stack of the failing thread" (the
//     raw words from the stack pointer up), "disassembly of the failing code";
//   - "modules", "processes", "hardware".
// A section that could not be made says why in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crashreport/machine_text.h"
#include "crashreport/settings.h"
#include "crashreport/symbols.h"

namespace crashreport {

// The header line of a fatal crash's id, up to the id: the crashed process
// looks for it in the report file (see helper_protocol_p.h).
inline constexpr std::string_view kCrashIdLabel = "crash id           : ";

struct TReportHeader {
  std::string DateTime;  // local time with zone: "2026-12-11 09:24:30 +0100"
  std::string Computer;  // host name
  std::string User;      // login name of the process's user
  std::string System;    // uname: "Linux 6.1.0-18-amd64 #1 SMP ... x86_64"; "Windows 10.0.19045 (...)"
  int Pid = 0;
  std::string CrashId;     // fatal crashes: the crashed process's id for this crash
  std::string Executable;  // full path
  std::string Version;     // file version from the version block
  std::string ErrorClass;  // unqualified: "EAccessViolation", "runtime_error"
  std::string Message;
  std::uint64_t Address = 0;  // where the error happened (throw site or faulting instruction)
  std::string Thread;         // "main thread (tid 1234, Quorvik)"
  std::string Handler;        // the program's handler that was running, may be empty
  std::string Note;           // e.g. why the program cannot continue; may be empty
  std::string Signature;      // CrashSignature(), may be empty
  int CollectedMs = -1;       // how long collecting took; -1 not measured
};

// What goes into a report, from the settings: ListThreads, CpuRegs,
// StackDump, ShowDisAsm, LimitDisAsm, FormatDisAsm, ShowRelAddrs,
// ShowRelLines, Plugins ("modules|processes|hardware"), PauseThreads.
struct TReportOptions {
  bool ListThreads = true;
  bool CpuRegs = true;
  bool StackDump = true;
  bool ShowDisAsm = true;
  int LimitDisAsm = 10;  // instructions before and after the failing one
  bool FormatDisAsm = false;
  TFrameStyle Frames;  // ShowRelAddrs, ShowRelLines
  bool Modules = true, Processes = true, Hardware = true;
  bool PauseThreads = true;
};
TReportOptions ReportOptionsFrom(const TCrashSettings& settings);

// The sentence at the top of every report that says how it gives lines and
// addresses, as the options choose.
std::string Notation(const TFrameStyle& style);

struct TThreadReport {
  int Tid = 0;
  std::string Name;   // /proc/<pid>/task/<tid>/comm; Windows: the thread's description
  std::string State;  // "S (sleeping)", as it was before the thread was paused; Windows: "suspended" or ""
  bool Failing = false;
  bool Main = false;
  std::vector<TFrame> Stack;
  std::string StackTitle;  // when the stack is not the thread's current one ("where the exception was thrown")
  std::string NoStack;     // why there is no stack; empty when there is one
};

// Everything below the header. Empty texts are left out; a section that
// could not be made holds the reason as its text.
struct TReportBody {
  std::string StackTitle;     // e.g. "call stack where the exception was thrown"; empty: none
  std::vector<TFrame> Stack;  // under StackTitle
  std::vector<TThreadReport> Threads;
  std::string Registers, StackDump, Disassembly;
  std::string Modules, Processes, Hardware;
};

// Date and time, computer, user, system, pid and executable of process pid
// (read from /proc/<pid>; on Windows from the process's token and image,
// the system as "Windows 10.0.19045 (...)"); the rest stays empty.
TReportHeader DescribeProcess(int pid);

// "main thread (tid 1234, Quorvik)" or "thread (tid 1240, worker)". An empty
// name is read from the system (comm; on Windows the thread's description,
// where the system keeps one). On Windows the main thread is the one created
// first.
std::string DescribeThread(int pid, int tid, std::string_view name);

// The crash signature: the same for the same fault, whatever the build or
// run: a hash of the error class and the names of the first few frames of
// stack (the throw site's for an exception, else the failing thread's), no
// addresses, lines or offsets. "3f09c1a27b5d8e64 (EAccessViolation at
// CrashNull() < RunMode(char const*) < main)".
std::string CrashSignature(std::string_view errorClass, const std::vector<TFrame>& stack);

// The report as it is mailed after the Send Assistant: the user's name and
// address as the header lines "contact name" and "contact email" (after
// "user name"; each kept to one line, control characters dropped), and the
// details as the section "error details" at the end. Empty values are left
// out.
std::string AddUserInput(const std::string& report, const std::string& contactName,
                         const std::string& contactEmail, const std::string& details);

// The report's text.
std::string FormatReport(const TReportHeader& header, const TReportBody& body, const TReportOptions& options);

}  // namespace crashreport

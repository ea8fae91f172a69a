// A report from a record (crash_info_p.h), shared by the crash helper, which
// makes it from outside the process, and the reporter, which makes a poorer
// one itself when the helper cannot be had. Internal; Qt-free.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "crashreport/crash_info_p.h"
#include "crashreport/report.h"

namespace crashreport::detail {

// The error class, message and the reason the program cannot go on, for a
// fatal signal's record (on Windows: a fatal exception's, Signal holding its
// code). ClassOfSignal and WhyNoContinue are async-signal-safe (the crashed
// process's own short report uses them). Windows names its codes:
// EAccessViolation (0xC0000005), EDivByZero (integer division by zero and
// overflow, the floating-point exceptions), EIllegalInstruction (illegal and
// privileged instructions), EStackOverflow, EAbort (abort()), and
// EExternalException for any other code, which the message gives in hex.
const char* ClassOfSignal(const TCrashInfo& info);
std::string MessageOfSignal(const TCrashInfo& info);
const char* WhyNoContinue(const TCrashInfo& info);

// Ends each of the record's texts within its buffer: a record read from
// another process may hold anything.
void EndTexts(TCrashInfo& info);

// Whether the record's FaultAddress is the data address the fault concerns
// (a fault on memory).
bool HasFaultAddress(const TCrashInfo& info);

// The record's report switches, from the options, and back: what the
// settings ask of a report reaches the crash helper through the record.
TReportSwitches SwitchesFrom(const TReportOptions& options);
TReportOptions OptionsFrom(const TReportSwitches& switches);

// The report of process pid as its record describes it. mem: an open
// /proc/<pid>/mem (Windows: a handle of the process, see collect.h). fromOutside: the caller may pause and
// read the process's threads (ptrace). A fatal crash's paused threads stay paused; *held names them.
// "collected in" counts from started (CLOCK_MONOTONIC). note, when not empty, goes into the header's note
// line.
std::string ReportOfRecord(const TCrashInfo& info, int pid, TProcessMemory mem, const std::string& executable,
                           bool fromOutside, const timespec& started, std::vector<int>* held,
                           const std::string& note = {});

}  // namespace crashreport::detail

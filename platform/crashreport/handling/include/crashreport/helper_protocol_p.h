// The crash path's bounds, and the bytes its processes say to each other:
// the crashed process, its crash helper and the box. Shared by the fault
// handlers (catching/), the helper and the box (programs/) and the reporter
// of handled errors. Internal.
//
// Every wait on the crash path has a bound, on both systems:
//  - the crashed process waits at most kHelperAnswerMs for the helper to
//    say whether it saved the report ('d' saved, 'n' not saved, after its
//    'g' to go); one that does not answer in time is ended (which lets go
//    of the threads it paused), and the crashed process looks whether the
//    report landed anyway before it writes its own short report;
//  - the short report waits at most kReportLockMs for the report file's
//    lock, then tries the fallback file, then gives up;
//  - a fatal path that hangs all the same ends after kFatalPathSeconds;
//  - the handling of an error in an event handler runs under a watchdog
//    (TSignalConfig::WatchdogSeconds) that turns a hang into a fatal report;
//  - the helper keeps the crashed process (and so its windows) until the box
//    took its screenshot, at most kScreenshotWaitMs.
#pragma once

namespace crashreport::detail {

inline constexpr int kHelperAnswerMs = 5000;
inline constexpr int kReportLockMs = 1000;
inline constexpr unsigned kFatalPathSeconds = (kHelperAnswerMs + 2 * kReportLockMs) / 1000 + 2;
inline constexpr int kScreenshotWaitMs = 500;

// How long making a report may take before the waiting box is shown: long
// enough that a quick report does not flash a box, short enough that a user
// never wonders whether the program hangs.
inline constexpr int kWaitBoxDelayMs = 250;

// The helper to the standby box: a crash began (launch_p.h).
inline constexpr char kCrashStarted = 's';
// The box to the helper: the screenshot is taken.
inline constexpr char kScreenTaken = 't';

}  // namespace crashreport::detail

/*
 * Writes the crashed process's own short report, but only when the crash helper left none. Prepare
 * readies both report files at start. Mark records where each file stands before the helper runs.
 * SaveUnlessHelperDid then trusts the helper's answer, or searches what was added since Mark for
 * this crash's id, or falls back to Write. Write composes the text in FText, frames it in FEntry
 * and appends it to the report file, else to the fallback file.
 */
#include "crashreport/fixed_text_p.h"
#include "crashreport/helper_protocol_p.h"
#include "crashreport/machine_text.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report.h"
#include "short_report_p.h"

namespace crashreport::detail {

// Failed breaks out to the text after the switch, and so does any value outside the enum.
const char* WhyHelperFailed(THelperResult result) {
  switch (result) {
    case THelperResult::Saved:
      return "it saved it";
    case THelperResult::NotSaved:
      return "it could not save it";
    case THelperResult::NotStarted:
      return "it could not be started";
    case THelperResult::Failed:
      break;
  }
  return "it did not answer in time";
}

void SetCrashId(TCrashInfo& info, unsigned long long nanosecondsSinceEpoch) {
  // Empties CrashId so the appends below build the id from scratch.
  CopyText(info.CrashId, sizeof info.CrashId, "");
  AppendNumber(info.CrashId, sizeof info.CrashId, static_cast<unsigned>(info.Pid), 10);
  Append(info.CrashId, sizeof info.CrashId, "-");
  AppendNumber(info.CrashId, sizeof info.CrashId, nanosecondsSinceEpoch, 10);
}

void TShortReport::Prepare(const std::string& reportPath, const std::string& fallbackPath,
                           const std::string& executable) {
  FReport = PrepareReportFile(reportPath);
  FFallback = PrepareReportFile(fallbackPath);
  FExecutable = executable;
}

// Must run before the helper starts, so that HelperSavedTo counts only entries added afterwards.
void TShortReport::Mark() {
  FReportMark = MarkReportFile(FReport);
  FFallbackMark = MarkReportFile(FFallback);
}

const char* TShortReport::HelperSavedTo(const char* crashId) const {
  // The report file is checked before the fallback, each from its own mark.
  if (HoldsCrashReport(FReport, crashId, FReportMark)) return FReport.Path.c_str();
  if (HoldsCrashReport(FFallback, crashId, FFallbackMark)) return FFallback.Path.c_str();
  return nullptr;
}

TShortReport::TOutcome TShortReport::SaveUnlessHelperDid(THelperResult helper, const TCrashInfo& info,
                                                         const void* context) {
  // Exactly one report: a helper that did not answer may still have saved
  // the report before it stalled or died.
  TOutcome outcome;
  if (helper == THelperResult::Saved) {
    outcome.SavedTo = FReport.Path.c_str();
    return outcome;
  }
  // Only a helper that was ended might have saved before it stalled, so only Failed searches the
  // files; NotSaved and NotStarted go straight to Write.
  if (helper == THelperResult::Failed && (outcome.SavedTo = HelperSavedTo(info.CrashId))) return outcome;
  outcome.SavedTo = Write(info, helper, context);
  // Own is set only when this process's own write landed in a file.
  outcome.Own = outcome.SavedTo != nullptr;
  return outcome;
}

const char* TShortReport::Write(const TCrashInfo& info, THelperResult helper, const void* context) {
  char* text = FText;
  constexpr std::size_t kSize = sizeof FText;
  CopyText(text, kSize, "The crash helper could not save a report (");
  Append(text, kSize, WhyHelperFailed(helper));
  Append(text, kSize, "); this report holds what the crashed process knew.\nprocess id         : ");
  AppendNumber(text, kSize, static_cast<unsigned>(info.Pid), 10);
  Append(text, kSize, "\n");
  Append(text, kSize, kCrashIdLabel.data());
  Append(text, kSize, info.CrashId);
  Append(text, kSize, "\nexecutable         : ");
  Append(text, kSize, FExecutable.c_str());
  if (info.Version[0]) {
    Append(text, kSize, "\nversion            : ");
    Append(text, kSize, info.Version);
  }
  AppendErrorKindLines(text, kSize, info);
  if (info.HaveRegs) {
    Append(text, kSize, "\nexception address  : ");
    AppendNumber(text, kSize, info.Regs[kCpuPc], 16);
  }
  // Access picks the label: a write or execute access gets its own line, and anything else is
  // reported as a read.
  if (HasFaultAddress(info)) {
    Append(text, kSize,
           info.Access == kAccessWrite     ? "\nwrite of address   : "
           : info.Access == kAccessExecute ? "\nexecuted address   : "
                                           : "\nread of address    : ");
    AppendNumber(text, kSize, info.FaultAddress, 16);
  }
  if (info.HaveException) {
    Append(text, kSize, "\nexception class    : ");
    Append(text, kSize, info.ErrorClass);
    Append(text, kSize, "\nexception message  : ");
    Append(text, kSize, info.Message);
  }
  if (info.Watchdog)
    Append(text, kSize,
           "\nnote               : the program hung while handling an error in an event handler");
  AppendProcessLines(text, kSize, info, context);
  Append(text, kSize, "\n");
  // A text cut at the buffer's end still ends its last line: the frame's
  // count covers whole lines.
  std::size_t length = 0;
  while (text[length]) ++length;
  // A length of kSize - 1 means the text filled the buffer and may be cut, for example 8191
  // characters in an 8192-byte buffer, so its last character becomes a newline.
  if (length == kSize - 1) text[length - 1] = '\n';

  // Framed as the report file frames every entry.
  CopyText(FEntry, sizeof FEntry, kReportBeginMarker.data());
  // The count covers only the text, not the begin and end markers around it.
  AppendNumber(FEntry, sizeof FEntry, length, 10);
  Append(FEntry, sizeof FEntry, " bytes ========\n");
  Append(FEntry, sizeof FEntry, text);
  Append(FEntry, sizeof FEntry, kReportEndMarker.data());
  std::size_t size = 0;
  while (FEntry[size]) ++size;
  // The fallback is tried only when its path is set and MakeFallbackFolder both makes its folder
  // and accepts it.
  if (AppendPrepared(FReport, FEntry, size, kReportLockMs)) return FReport.Path.c_str();
  if (!FFallback.Path.empty() && MakeFallbackFolder(FFallback) &&
      AppendPrepared(FFallback, FEntry, size, kReportLockMs))
    return FFallback.Path.c_str();
  return nullptr;
}

}  // namespace crashreport::detail

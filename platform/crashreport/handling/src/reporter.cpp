/*
 * Turns a handled error or a trace request into a crash report and decides, by per-class rules in
 * the settings, whether to make, save and copy it and how to show it. Handle filters duplicates,
 * picks the rule, builds the report through BuildReport and MakeReport, then shows a message, the
 * mail assistant or the exception box. MakeReport asks the external helper first and falls back to
 * a report made in-process. FHandling and FSeen persist across calls: the one marks a call in
 * progress, the other the errors already seen.
 */
#include "crashreport/reporter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "classlib/version_info.h"
#include "crashreport/crash_info_p.h"
#include "crashreport/record_report_p.h"
#include "crashreport/report.h"
#include "helper_request_p.h"
#include "reporter_platform_p.h"

namespace crashreport {
namespace {

std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

}  // namespace

std::string ExecutableVersion() {
  auto info = classlib::ReadVersionInfo();
  if (!info) return {};
  const auto& v = info->FileVersion;
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

TRule RuleFor(const TCrashSettings& s, std::string_view errorClass) {
  TRule rule;
  const char* prefix = "Gn";
  // F1's class list is searched before F2's, so a class named in both takes the F1 keys; a class
  // in neither takes the Gn keys.
  for (int filter : {1, 2}) {
    std::string p = filter == 1 ? "F1" : "F2";
    for (const std::string& name : SplitList(s.Text(p + "Classes"))) {
      if (name == errorClass) {
        rule.Filter = filter;
        prefix = filter == 1 ? "F1" : "F2";
      }
    }
    if (rule.Filter) break;
  }
  std::string p = prefix;
  rule.NoBugRep = s.Bool(p + "NoBugRep");
  rule.NoScrShot = s.Bool(p + "NoScrShot");
  rule.NoSuspend = s.Bool(p + "NoSuspend");
  rule.ShowCfg = static_cast<int>(s.Int(p + "ShowCfg"));
  rule.Assistant = s.Text(p + "Assis");
  return rule;
}

TReporter::TReporter(TCrashSettings settings, std::string appName, std::string reportPath,
                     TPresenter* presenter, std::string executable)
    : FSettings(std::move(settings)),
      FAppName(std::move(appName)),
      FReportPath(std::move(reportPath)),
      FPresenter(presenter),
      FExecutable(std::move(executable)) {}

std::size_t ReportFileLimit(const TCrashSettings& settings) {
  // BugRepFileSize counts kilobytes: 512 gives a limit of 524288 bytes.
  return static_cast<std::size_t>(settings.Int("BugRepFileSize")) * 1024;
}

std::string SaveNote(const TSaveResult& saved, const std::string& usualPath) {
  if (!saved.Ok) return saved.Error;
  std::string_view name = std::string_view(saved.Path).substr(saved.Path.rfind('/') + 1);
  // On success a note is given only when the report went somewhere other than usualPath, or to the
  // fallback path for its name; on failure the note is the save error.
  if (saved.Path != usualPath || saved.Path == FallbackReportPath(name))
    return "The bug report was saved to " + saved.Path + ".";
  return {};
}

namespace {

// The record of a report this process asks for (crash_info_p.h).
std::unique_ptr<detail::TCrashInfo> NewRecord(std::int32_t kind, const TCrashSettings& settings) {
  auto record = std::make_unique<detail::TCrashInfo>();
  std::memcpy(record->Magic, detail::kCrashInfoMagic, sizeof record->Magic);
  record->Kind = kind;
  detail::NoteCallingThread(*record);
  record->Switches = detail::SwitchesFrom(ReportOptionsFrom(settings));
  detail::CopyText(record->Version, sizeof record->Version, ExecutableVersion().c_str());
  return record;
}

void SetStack(detail::TCrashInfo& record, const std::vector<std::uint64_t>& pcs) {
  // At most kMaxThrowFrames addresses are kept; the outer frames beyond that are dropped.
  record.ThrowCount = static_cast<std::int32_t>(std::min<std::size_t>(pcs.size(), detail::kMaxThrowFrames));
  std::copy_n(pcs.begin(), record.ThrowCount, record.ThrowPcs);
}

}  // namespace

std::string TReporter::MakeReport(const detail::TCrashInfo& record,
                                  const std::function<void()>& onSlow) const {
  detail::TClock started = detail::StartClock();
  std::string why = "no crash helper is installed";
  if (!FCollector.empty()) {
    detail::TRequestResult result =
        detail::RequestReport(FCollector, FExecutable, record, FCollectorTimeoutMs, onSlow);
    // The helper's report wins; its error becomes the reason in the in-process report's note.
    if (result.Ok) return result.Report;
    why = result.Error;
  }
  // The poorer report this process can make itself.
  return detail::ReportInProcess(record, FExecutable, started,
                                 "the other threads' stacks are missing: " + why);
}

std::string TReporter::BuildReport(const TErrorDescription& error, const char* handler,
                                   const std::function<void()>& onSlow, bool noSuspend) const {
  std::unique_ptr<detail::TCrashInfo> record = NewRecord(detail::kHandledError, FSettings);
  detail::CopyText(record->ErrorClass, sizeof record->ErrorClass, error.ErrorClass.c_str());
  detail::CopyText(record->Message, sizeof record->Message, error.Message.c_str());
  detail::CopyText(record->Handler, sizeof record->Handler, handler ? handler : "");
  SetStack(*record, error.ThrowPcs);
  record->ExactPc = error.ExactPc;
  record->NoSuspend = noSuspend;
  if (error.Registers) {
    std::copy_n(error.Registers->begin(), detail::kDwarfRegs, record->Regs);
    // Registers holds kDwarfRegs values followed by the flags value at index kDwarfRegs.
    record->Flags = (*error.Registers)[detail::kDwarfRegs];
    record->HaveRegs = 1;
    record->FaultAddress = error.FaultAddress;
  }
  return MakeReport(*record, onSlow);
}

TSaveResult TReporter::Save(const std::string& report, TTrim trim) const {
  return SaveReport(FReportPath, report, ReportFileLimit(FSettings), trim);
}

TOutcome TReporter::Handle(const TErrorDescription& d, const char* handler) noexcept {
  TOutcome outcome;
  try {
    if (FSettings.Bool("NoDupExcepts")) {
      std::int64_t rule = FSettings.Int("DupExceptDef");
      if (rule != 0) {
        // The key is class and message, plus the address when DupExceptDef is 1; other nonzero
        // values ignore the address. A repeat returns before any report or box.
        std::string key =
            d.ErrorClass + '\n' + d.Message + (rule == 1 ? '\n' + Hex(d.Address) : std::string());
        outcome.Duplicate = !FSeen.insert(key).second;
        if (outcome.Duplicate) return outcome;
      }
    }
    // An error inside the box's own message loop (another handler ran while
    // the box was up) is saved, but does not open a second box.
    bool nested = FHandling;
    FHandling = true;
    struct TReset {
      bool& Flag;
      bool Value;
      ~TReset() { Flag = Value; }
    } reset{FHandling, nested};

    // A full report file is trimmed once the user has had the box, which
    // must not wait for the rewrite of a large file.
    struct TTrimAfter {
      const TSaveResult& Saved;
      std::size_t Limit;
      ~TTrimAfter() {
        try {
          if (Saved.Ok) TrimReportFile(Saved.Path, Limit);
        } catch (...) {
        }
      }
    } trimAfter{outcome.Saved, ReportFileLimit(FSettings)};

    TRule rule = RuleFor(FSettings, d.ErrorClass);
    outcome.Presentation = rule.ShowCfg;
    // Only the outermost call takes the screenshot; the argument says whether the rule allows one.
    if (!nested) FPresenter->TakeScreenshot(!rule.NoScrShot);
    if (!rule.NoBugRep) {
      // The waiting box only when the report takes long enough to be seen.
      bool waitBox = FSettings.Bool("PlWaitBox") && !nested && rule.ShowCfg != 3;
      bool waiting = false;
      auto onSlow = [&] {
        FPresenter->ShowWait(FSettings.Expanded("PlWaitTitle", FAppName),
                             FSettings.Expanded("PlWaitText", FAppName));
        waiting = true;
      };
      outcome.Report =
          BuildReport(d, handler, waitBox ? std::function<void()>(onSlow) : nullptr, rule.NoSuspend);
      outcome.Reported = true;
      if (FSettings.Bool("AutoSave")) outcome.Saved = Save(outcome.Report, TTrim::Later);
      if (FSettings.Bool("AutoClip")) FPresenter->PutOnClipboard(outcome.Report);
      if (waiting) FPresenter->HideWait();
    }
    if (nested) return outcome;
    if (rule.ShowCfg == 3) {
      FPresenter->ShowMessage(FSettings.Expanded("TitleBar", FAppName), d.Message,
                              FSettings.Text("OkBtnTxt"));
      outcome.Shown = true;
      return outcome;
    }
    // Presentation 1: the assistant the rule names (else the one for
    // sending) leads straight to mailing the report; the program goes on.
    if (rule.ShowCfg == 1) {
      FPresenter->MailWithAssistant(rule.Assistant.empty() ? FSettings.Text("SendAssis") : rule.Assistant,
                                    outcome.Report, outcome.Saved.Ok ? outcome.Saved.Path : "");
      outcome.Shown = true;
      return outcome;
    }
    // Presentation 2 is the exception box.
    TBoxModel box = MakeBoxModel(FSettings, FAppName);
    box.Report = outcome.Report;
    if (outcome.Reported && FSettings.Bool("AutoSave")) box.Note = SaveNote(outcome.Saved, FReportPath);
    if (outcome.Saved.Ok) box.SavedTo = outcome.Saved.Path;
    // The report shows at once when the settings ask, or when auto-saving failed and the box holds
    // the only copy.
    box.ShowReportAtOnce = outcome.Reported && (FSettings.Bool("AutoShowBugRep") ||
                                                (FSettings.Bool("AutoSave") && !outcome.Saved.Ok));
    // AutoContinue skips the box once the report is made and saved.
    if (FSettings.Bool("AutoContinue")) return outcome;
    outcome.Answer = FPresenter->ShowExceptionBox(box);
    outcome.Shown = true;
  } catch (...) {
    // The reporter must not fail the dispatch that called it: the program
    // goes on as after "continue".
    std::fprintf(stderr, "crash reporter: handling an error failed\n");
  }
  return outcome;
}

TSaveResult TReporter::Trace(std::string_view reason) {
  // Taken first, so the stack begins at Trace's caller.
  std::vector<std::uint64_t> pcs = detail::CallerStack();
  std::unique_ptr<detail::TCrashInfo> record = NewRecord(detail::kTraceRequest, FSettings);
  detail::CopyText(record->Message, sizeof record->Message, std::string(reason).c_str());
  record->StackIsCurrent = 1;
  SetStack(*record, pcs);
  return Save(MakeReport(*record, nullptr));
}

}  // namespace crashreport

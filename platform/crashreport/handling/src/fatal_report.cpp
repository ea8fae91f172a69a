#include "crashreport/fatal_report_p.h"
#include "crashreport/record_report_p.h"

namespace crashreport::detail {

TRule FatalRule(const TCrashSettings& settings, const TCrashInfo& info) {
  return RuleFor(settings, info.HaveException ? std::string(info.ErrorClass) : ClassOfSignal(info));
}

TFatalReport MakeFatalReport(const TCrashSettings& settings, TCrashInfo& info, const std::string& reportFile,
                             const std::function<std::string(const TCrashInfo&)>& collect) {
  TFatalReport fatal;
  // The rules by class hold here too: an error of a class whose rule makes
  // no report (an uncaught exception that ended in std::terminate) gets
  // none, and the box its rule asks for.
  fatal.Rule = FatalRule(settings, info);
  if (fatal.Rule.NoSuspend) info.NoSuspend = 1;
  if (!fatal.Rule.NoBugRep) fatal.Report = collect(info);
  fatal.AutoSave = settings.Bool("AutoSave") && !fatal.Rule.NoBugRep;
  fatal.Limit = ReportFileLimit(settings);
  // The report is appended at once; the trim of a large file waits until
  // the crashed process may end and the box has the report.
  if (fatal.AutoSave) fatal.Saved = SaveReport(reportFile, fatal.Report, fatal.Limit, TTrim::Later);
  return fatal;
}

TCrashBoxMessage FatalBoxMessage(const TCrashSettings& settings, const TCrashInfo& info,
                                 const TFatalReport& fatal, const std::string& reportFile,
                                 const std::string& executable, std::vector<std::string> arguments) {
  TCrashBoxMessage message;
  message.Note = std::string("The program cannot continue: ") + WhyNoContinue(info) + ".";
  if (fatal.AutoSave) {
    const std::string saveNote = SaveNote(fatal.Saved, reportFile);
    if (!saveNote.empty()) message.Note += "\n" + saveNote;
  }
  message.Executable = executable;
  message.RestartPath = executable;
  message.Report = fatal.Report;
  if (fatal.Rule.ShowCfg == 3) message.Message = info.HaveException ? info.Message : MessageOfSignal(info);
  if (fatal.Rule.ShowCfg == 1)
    message.Assistant = fatal.Rule.Assistant.empty() ? settings.Text("SendAssis") : fatal.Rule.Assistant;
  message.ReportOnlyHere = fatal.AutoSave && !fatal.Saved.Ok;
  if (fatal.Saved.Ok) message.SavedTo = fatal.Saved.Path;
  message.Arguments = std::move(arguments);
  return message;
}

std::string TrimAfterBox(const TFatalReport& fatal) {
  return fatal.Saved.Ok ? TrimReportFile(fatal.Saved.Path, fatal.Limit) : std::string();
}

}  // namespace crashreport::detail

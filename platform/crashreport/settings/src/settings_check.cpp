/*
 * Checks parsed crash settings against what the reporter implements and returns one message per
 * refused value. RefusedSettings runs three passes: single values against kBuilt, settings that
 * depend on each other, and the assistant definitions with their uses. All three feed one
 * TRefusals collector, which formats each message with the source and the setting's line and
 * finally orders them by line. Settings are read only through the TCrashSettings getters, so a
 * name in these tables that is missing from the schema, or has another kind there, throws
 * logic_error instead of being reported.
 */
#include "crashreport/settings_check.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "classlib/line_reader.h"

namespace crashreport {
namespace {

using K = TSettingKind;

constexpr const char* kNoOutgoingServer = "sending through an outgoing mail server is not built";
constexpr const char* kNoUpload = "uploading reports to a web server is not built";

// The values of single settings that the crash reporter acts on. A flag or
// number passes within [Min, Max]; a text passes when empty. Every other
// setting of the schema passes with any value: it is acted on, or it is a
// text a window shows, or it only matters with a value refused here (the
// freeze settings without CheckFreeze, AutoSendBox without AutoSend).
struct TBuilt {
  // Must be a schema setting; its kind, taken from the schema by KindOf, decides how Min and Max
  // are read.
  const char* Name;
  std::int64_t Min, Max;  // Bool (0, 1) and Int only
  const char* Reason;
};

// For a flag only Min counts: the flag must equal Min != 0, so (0, 0) refuses true and
// AppendBugReps' (1, 1) refuses false. An integer must lie in [Min, Max], so ScrShotDepth is held
// to 1..8 where the schema allows 32. For a text neither is read.
constexpr TBuilt kBuilt[] = {
    {"NoSettings", 0, 0, "running on defaults instead of the stored settings is not built"},
    {"CheckFreeze", 0, 0, "watching the main thread for freezes is not built"},
    {"AutoRestart", 0, 0, "restarting the program by itself after an error is not built"},
    {"AutoClose", 0, 0, "closing the program by itself after an error is not built"},
    {"SaveBtnVis", 0, 0, "saving a report on request is not built (AutoSave saves every report)"},
    {"PrintBtnVis", 0, 0, "printing a report is not built"},
    {"UglyBtns", 0, 0, "another style of the box's buttons is not built"},
    {"HideUglyItems", 0, 0,
     "leaving items out of the report is not built (the report content settings "
     "choose its sections)"},
    {"AppendBugReps", 1, 1,
     "keeping only the newest report in the file is not built: reports are "
     "appended, the oldest going to stay within BugRepFileSize"},
    {"AutoSend", 0, 0, "sending a report without the user asking is not built"},
    {"MailAsSmtpClient", 0, 0, kNoOutgoingServer},
    {"UploadViaHttp", 0, 0, kNoUpload},
    {"SmtpServer", 0, 0, kNoOutgoingServer},
    {"SmtpPort", 25, 25, kNoOutgoingServer},
    {"SmtpAccount", 0, 0, kNoOutgoingServer},
    {"SmtpPassword", 0, 0, kNoOutgoingServer},
    {"HttpServer", 0, 0, kNoUpload},
    {"HttpPort", 80, 80, kNoUpload},
    {"HttpAccount", 0, 0, kNoUpload},
    {"HttpPassword", 0, 0, kNoUpload},
    {"AttachBugRepFile", 0, 0,
     "attaching the saved report file as well is not built (AttachBugRep "
     "attaches the report)"},
    {"DelBugRepFile", 0, 0, "deleting the report file after sending is not built"},
    {"BugRepZip", 0, 0, "packing the report is not built"},
    {"ScrShotDepth", 1, 8, "a screenshot is sent as a palette image of at most 256 colours (8 bits)"},
    {"ScrShotAppOnly", 0, 0,
     "a screenshot of the program's windows alone is not built: it shows the "
     "whole screen"},
    {"ScrShotZip", 0, 0, "packing the screenshot is not built"},
    {"AddAttachs", 0, 0, "further attachments are not built"},
};

// The sections Plugins can add (report.cpp, ReportOptionsFrom).
constexpr const char* kPlugins[] = {"modules", "processes", "hardware"};

// The slots that may define an assistant, and the settings that name one by such a definition's
// first field.
constexpr const char* kAssistants[] = {"Assistant1", "Assistant2", "Assistant3"};
constexpr const char* kAssistantUses[] = {"SendAssis", "SaveAssis", "PrintAssis",
                                          "F1Assis",   "F2Assis",   "GnAssis"};

// Throws logic_error for a name not in the schema, like the getters.
TSettingKind KindOf(std::string_view name) {
  for (const TSettingDef& def : SettingsSchema())
    if (name == def.Name) return def.Kind;
  throw std::logic_error("crash settings: no setting '" + std::string(name) + "'");
}

// Collects (line, message) pairs and keeps a reference to the settings, so it must not outlive
// them.
class TRefusals {
 public:
  TRefusals(const TCrashSettings& settings, std::string_view source) : FSettings(settings), FSource(source) {}

  // Formats through ELineError, so a refusal reads like a parse error of the same source, with the
  // setting's line and value.
  void Add(const char* name, const std::string& value, const std::string& reason) {
    int line = FSettings.LineOf(name);
    FFound.emplace_back(line, classlib::ELineError(FSource, line, name, value + ": " + reason).what());
  }

  // The sort is stable, so refusals of one setting keep the order they were added in, such as one
  // assistant's unknown pages in field order. The messages are moved out of the collector.
  std::vector<std::string> InRecordOrder() {
    std::stable_sort(FFound.begin(), FFound.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& found : FFound) out.push_back(std::move(found.second));
    return out;
  }

 private:
  const TCrashSettings& FSettings;
  std::string FSource;
  std::vector<std::pair<int, std::string>> FFound;
};

void CheckSingleValues(const TCrashSettings& s, TRefusals& refusals) {
  for (const TBuilt& built : kBuilt) {
    switch (KindOf(built.Name)) {
      case K::Bool:
        if (s.Bool(built.Name) != (built.Min != 0))
          refusals.Add(built.Name, s.Bool(built.Name) ? "true" : "false", built.Reason);
        break;
      case K::Int: {
        std::int64_t value = s.Int(built.Name);
        if (value < built.Min || value > built.Max)
          refusals.Add(built.Name, std::to_string(value), built.Reason);
        break;
      }
      case K::Text:
        // A refused text is shown only as "not empty", not with its content.
        if (!s.Text(built.Name).empty()) refusals.Add(built.Name, "not empty", built.Reason);
        break;
    }
  }
}

void CheckCombinations(const TCrashSettings& s, TRefusals& refusals) {
  if (s.Bool("AutoSaveIfNotSent") && !s.Bool("AutoSave"))
    refusals.Add("AutoSaveIfNotSent", "true",
                 "saving only the reports that were not sent is not built (AutoSave saves every report)");
  // The send button needs at least one of the three sending routes turned on.
  if (s.Bool("SendBtnVis") && !s.Bool("MailAsSmtpServer") && !s.Bool("MailViaMapi") &&
      !s.Bool("MailViaMailto"))
    refusals.Add("SendBtnVis", "true",
                 "nothing to send by: MailAsSmtpServer, MailViaMapi and MailViaMailto are all false");
  // Each unknown Plugins item is refused on its own. SplitList drops blanks and empty items, so an
  // empty Plugins passes.
  for (const std::string& plugin : SplitList(s.Text("Plugins"))) {
    if (std::none_of(std::begin(kPlugins), std::end(kPlugins), [&](const char* p) { return plugin == p; }))
      refusals.Add("Plugins", '"' + plugin + '"',
                   "no such report section (there are modules, processes, hardware)");
  }
}

// An entry is "name|title|page|...". "Report|Tell us|contact" passes the shape check; "Report|Tell
// us" has no page and is refused. Blank slots define nothing.
void CheckAssistants(const TCrashSettings& s, std::span<const std::string> pageNames, TRefusals& refusals) {
  std::vector<std::string> names;
  for (const char* key : kAssistants) {
    const std::string& entry = s.Text(key);
    if (classlib::TrimBlanks(entry).empty()) continue;  // no assistant here
    std::vector<std::string> fields = SplitFields(entry);
    // A malformed entry's name still counts, so that its uses are not
    // refused as well.
    if (!fields[0].empty()) names.push_back(fields[0]);
    if (fields.size() < 3 || fields[0].empty() || fields[1].empty()) {
      refusals.Add(key, '"' + entry + '"', "an assistant is \"name|title|page|...\" with at least one page");
      continue;
    }
    // When no page names are given, pages are not checked.
    if (pageNames.empty()) continue;
    // Fields from index 2 on are pages. An empty field, as from a trailing bar, is refused unless
    // some page has an empty name.
    for (std::size_t i = 2; i < fields.size(); ++i)
      if (std::find(pageNames.begin(), pageNames.end(), fields[i]) == pageNames.end())
        refusals.Add(key, '"' + fields[i] + '"', "no stored assistant page has that name");
  }
  // A use passes when empty or exactly equal to the trimmed first field of a slot, malformed slots
  // included.
  for (const char* key : kAssistantUses) {
    const std::string& name = s.Text(key);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      refusals.Add(key, '"' + name + '"', "no assistant of that name among Assistant1..Assistant3");
  }
}

}  // namespace

// The final sort is stable, so refusals that share a line keep the order of these three passes.
std::vector<std::string> RefusedSettings(const TCrashSettings& settings, std::string_view source,
                                         std::span<const std::string> pageNames) {
  TRefusals refusals(settings, source);
  CheckSingleValues(settings, refusals);
  CheckCombinations(settings, refusals);
  CheckAssistants(settings, pageNames, refusals);
  return refusals.InRecordOrder();
}

}  // namespace crashreport

/*
 * Defines the fixed schema of crash settings, each a flag, a bounded integer or a text, and turns
 * a "Name = value" text into a TCrashSettings with one value slot per schema entry, at that
 * entry's index. ParseSettings demands every setting exactly once, checks each value against its
 * kind and range, and records the line it came from. Any such error becomes a message and no
 * result. The getters find a name by the same linear search and throw logic_error for an unknown
 * name or a wrong kind, so those are errors of the calling code, not of the settings.
 */
#include "crashreport/settings.h"

#include <stdexcept>

#include "classlib/line_reader.h"
#include "classlib/resources.h"

namespace crashreport {
namespace {

using K = TSettingKind;
// The largest 32-bit signed value caps integers with no natural upper limit, so every parsed
// integer also fits an int.
constexpr std::int64_t kMaxInt = 0x7fffffff;

// Ranges are what the reporter can act on; a value outside is a typo.
constexpr TSettingDef kSchema[] = {
    // General behaviour
    {"Enabled", K::Bool},
    {"NoSettings", K::Bool},
    {"CheckFreeze", K::Bool},
    {"FreezeTimeout", K::Int, 0, kMaxInt},
    {"PauseThreads", K::Bool},
    {"PlWaitBox", K::Bool},
    {"AutoContinue", K::Bool},
    {"AutoRestart", K::Int, 0, kMaxInt},
    {"AutoClose", K::Int, 0, kMaxInt},
    {"AutoShowBugRep", K::Bool},
    {"NoDupExcepts", K::Bool},
    {"NoDupFreezes", K::Bool},
    {"DupExceptDef", K::Int, 0, 2},
    {"DupFreezeDef", K::Int, 0, 2},
    {"Plugins", K::Text},
    // Exception box
    {"TitleBar", K::Text},
    {"ExceptMsg", K::Text},
    {"FrozenMsg", K::Text},
    {"SendBtnVis", K::Bool},
    {"SendBtnTxt", K::Text},
    {"SaveBtnVis", K::Bool},
    {"SaveBtnTxt", K::Text},
    {"PrintBtnVis", K::Bool},
    {"PrintBtnTxt", K::Text},
    {"ShowBtnVis", K::Bool},
    {"ShowBtnTxt", K::Text},
    {"ContinueBtnVis", K::Bool},
    {"ContinueBtnTxt", K::Text},
    {"RestartBtnVis", K::Bool},
    {"RestartBtnTxt", K::Text},
    {"CloseBtnVis", K::Bool},
    {"CloseBtnTxt", K::Text},
    {"OkBtnTxt", K::Text},
    {"DetailsBtnTxt", K::Text},
    {"FocusedBtn", K::Int, 0, 6},
    {"UglyBtns", K::Bool},
    {"PlWaitTitle", K::Text},
    {"PlWaitText", K::Text},
    // Assistants
    {"SendAssis", K::Text},
    {"SaveAssis", K::Text},
    {"PrintAssis", K::Text},
    {"Assistant1", K::Text},
    {"Assistant2", K::Text},
    {"Assistant3", K::Text},
    // Report content
    {"ListThreads", K::Bool},
    {"CpuRegs", K::Bool},
    {"StackDump", K::Bool},
    {"ShowDisAsm", K::Bool},
    {"LimitDisAsm", K::Int, 0, 1000},
    {"FormatDisAsm", K::Bool},
    {"HideUglyItems", K::Bool},
    {"ShowRelAddrs", K::Bool},
    {"ShowRelLines", K::Bool},
    // Saving and clipboard
    {"AutoSave", K::Bool},
    {"AutoSaveIfNotSent", K::Bool},
    {"BugRepFile", K::Text},
    {"AppendBugReps", K::Bool},
    {"BugRepFileSize", K::Int, 1024, kMaxInt},
    {"AutoClip", K::Bool},
    // Sending
    {"AutoSend", K::Bool},
    {"AutoSendBox", K::Bool},
    {"SendInBackgr", K::Bool},
    {"MailAddr", K::Text},
    {"MailAsSmtpServer", K::Bool},
    {"MailAsSmtpClient", K::Bool},
    {"UploadViaHttp", K::Bool},
    {"MailViaMapi", K::Bool},
    {"MailViaMailto", K::Bool},
    {"SmtpServer", K::Text},
    {"SmtpPort", K::Int, 0, 65535},
    {"SmtpAccount", K::Text},
    {"SmtpPassword", K::Text},
    {"HttpServer", K::Text},
    {"HttpPort", K::Int, 0, 65535},
    {"HttpAccount", K::Text},
    {"HttpPassword", K::Text},
    {"MailSubj", K::Text},
    {"MailBody", K::Text},
    {"AttachBugRep", K::Bool},
    {"AttachBugRepFile", K::Bool},
    {"DelBugRepFile", K::Bool},
    {"BugRepSendAs", K::Text},
    {"BugRepZip", K::Text},
    {"ScrShotDepth", K::Int, 1, 32},
    {"ScrShotAppOnly", K::Bool},
    {"ScrShotSendAs", K::Text},
    {"ScrShotZip", K::Text},
    {"AddAttachs", K::Text},
    // Progress and failure texts of sending
    {"SendBoxTitle", K::Text},
    {"PrepAttMsg", K::Text},
    {"MxLookMsg", K::Text},
    {"ConnMsg", K::Text},
    {"AuthMsg", K::Text},
    {"SendMailMsg", K::Text},
    {"FieldMsg", K::Text},
    {"SendAttMsg", K::Text},
    {"SendFinalMsg", K::Text},
    {"SendFailMsg", K::Text},
    // Rules by error class
    {"F1Classes", K::Text},
    {"F2Classes", K::Text},
    {"F1NoBugRep", K::Bool},
    {"F2NoBugRep", K::Bool},
    {"GnNoBugRep", K::Bool},
    {"F1NoScrShot", K::Bool},
    {"F2NoScrShot", K::Bool},
    {"GnNoScrShot", K::Bool},
    {"F1NoHandlers", K::Bool},
    {"F2NoHandlers", K::Bool},
    {"GnNoHandlers", K::Bool},
    {"F1NoSuspend", K::Bool},
    {"F2NoSuspend", K::Bool},
    {"GnNoSuspend", K::Bool},
    {"F1ShowCfg", K::Int, 0, 3},
    {"F2ShowCfg", K::Int, 0, 3},
    {"GnShowCfg", K::Int, 0, 3},
    {"F1Assis", K::Text},
    {"F2Assis", K::Text},
    {"GnAssis", K::Text},
};

// Linear search by exact name. The result indexes both kSchema and the settings' FValues; -1 means
// the name is not in the schema.
int IndexOf(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSchema); ++i)
    if (name == kSchema[i].Name) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::span<const TSettingDef> SettingsSchema() { return kSchema; }

// Shared by the typed getters. An unknown name and a known name asked for as another kind (Int on
// a Bool setting, say) both throw logic_error. The returned reference points into FValues and
// lives as long as the settings object.
const TCrashSettings::TValue& TCrashSettings::Find(std::string_view name, TSettingKind kind) const {
  int i = IndexOf(name);
  if (i < 0 || kSchema[i].Kind != kind)
    throw std::logic_error("crash settings: no setting '" + std::string(name) + "' of that type");
  return FValues[i];
}

// Flags share the Number slot with integers; any nonzero value reads as true.
bool TCrashSettings::Bool(std::string_view name) const { return Find(name, K::Bool).Number != 0; }
std::int64_t TCrashSettings::Int(std::string_view name) const { return Find(name, K::Int).Number; }
const std::string& TCrashSettings::Text(std::string_view name) const { return Find(name, K::Text).Text; }

// Gives the line a setting was read from, for messages about it; unlike Find it accepts any kind.
int TCrashSettings::LineOf(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) throw std::logic_error("crash settings: no setting '" + std::string(name) + "'");
  return FValues[i].Line;
}

// Replaces every %appname% with appName, resuming the search after the inserted name, so a name
// that itself contains %appname% is not expanded again. For "Is %appname% ok" and "Foo", the match
// at 3 gives "Is Foo ok" and the search resumes at 6.
std::string TCrashSettings::Expanded(std::string_view name, std::string_view appName) const {
  std::string s = Text(name);
  constexpr std::string_view key = "%appname%";
  for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + appName.size()))
    s.replace(at, key.size(), appName);
  return s;
}

std::optional<TCrashSettings> ParseSettings(std::string_view text, std::string_view source,
                                            std::string* error) {
  TCrashSettings settings;
  // Sized to the schema before reading, so every index IndexOf returns is valid and unset slots
  // can be found afterwards.
  settings.FValues.resize(std::size(kSchema));
  try {
    classlib::TLineReader line(text, source);
    while (line.NextLine()) {
      std::string name = line.Name("", "'Name = value'");
      if (!line.Skip('=')) line.Fail(name, "expected 'Name = value'");
      int index = IndexOf(name);
      if (index < 0) line.Fail(name, "unknown setting");
      TCrashSettings::TValue& value = settings.FValues[index];
      // A setting given twice is refused, naming the line of its first value.
      if (value.Set) line.Fail(name, "set twice (first on line " + std::to_string(value.Line) + ")");
      const TSettingDef& entry = kSchema[index];
      switch (entry.Kind) {
        case K::Bool:
          value.Number = line.Bool(name);
          break;
        case K::Int:
          value.Number = line.Integer(name, entry.Min, entry.Max);
          break;
        case K::Text:
          value.Text = line.Text(name);
          break;
      }
      line.ExpectLineEnd(name);
      value.Set = true;
      // This line is what the duplicate message, LineOf and the settings check report.
      value.Line = line.LineNumber();
    }
    for (std::size_t i = 0; i < std::size(kSchema); ++i)
      if (!settings.FValues[i].Set)
        throw classlib::ELineError(std::string(source), 0, kSchema[i].Name, "missing");
  } catch (const classlib::ELineError& e) {
    // error may be null, and the message is then dropped; only ELineError failures become nullopt
    // here.
    if (error) *error = e.what();
    return std::nullopt;
  }
  return settings;
}

std::optional<TCrashSettings> ReadEmbeddedSettings(std::string* error) {
  // The settings are linked in as a resource; its name also serves as the source in parse
  // messages.
  std::optional<std::string_view> text = classlib::FindResource("TCRASHSETTINGS");
  if (!text) {
    if (error) *error = "TCRASHSETTINGS: resource not linked into the executable";
    return std::nullopt;
  }
  return ParseSettings(*text, "TCRASHSETTINGS", error);
}

// Cuts a bar-separated list into trimmed items and drops empty ones: "a|| b |" gives {"a", "b"},
// and an empty list gives none.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    std::size_t bar = list.find('|');
    std::string_view item = classlib::TrimBlanks(list.substr(0, bar));
    if (!item.empty()) out.emplace_back(item);
    list.remove_prefix(bar == std::string_view::npos ? list.size() : bar + 1);
  }
  return out;
}

// Unlike SplitList, keeps empty fields and always returns at least one: "" gives {""}, and "a||b"
// gives {"a", "", "b"}.
std::vector<std::string> SplitFields(std::string_view entry) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t bar = entry.find('|');
    out.emplace_back(classlib::TrimBlanks(entry.substr(0, bar)));
    if (bar == std::string_view::npos) return out;
    entry.remove_prefix(bar + 1);
  }
}

}  // namespace crashreport

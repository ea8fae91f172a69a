/*
 * Builds the plain-text crash report and its pieces. ReportOptionsFrom turns the crash settings
 * into the sections and frame details to show. FormatReport writes header lines as aligned "name:
 * value" pairs and then the titled sections. AddUserInput later puts the user's contact lines
 * after the "user name" line and appends their details. CrashSignature hashes the error class
 * together with the names of up to four top frames, giving an id and a short readable summary.
 * Section adds nothing for empty text, so a part with no content leaves no title behind.
 */
#include "crashreport/report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "crashreport/seal.h"

namespace crashreport {
namespace {

// Pads the name with spaces to 19 characters so that values line up, and cuts a longer name to 19.
// For example, "date/time" has 9 characters, so it gets 10 spaces and then ": ".
std::string Line(std::string_view name, std::string_view value) {
  std::string line(name);
  line.resize(19, ' ');
  line += ": ";
  line += value;
  line += '\n';
  return line;
}

}  // namespace

TReportOptions ReportOptionsFrom(const TCrashSettings& s) {
  TReportOptions o;
  o.ListThreads = s.Bool("ListThreads");
  o.CpuRegs = s.Bool("CpuRegs");
  o.StackDump = s.Bool("StackDump");
  o.ShowDisAsm = s.Bool("ShowDisAsm");
  // Keeps the disassembly limit within 0..1000 before narrowing it to int, so 5000 becomes 1000
  // and -3 becomes 0.
  o.LimitDisAsm = static_cast<int>(std::clamp<std::int64_t>(s.Int("LimitDisAsm"), 0, 1000));
  o.FormatDisAsm = s.Bool("FormatDisAsm");
  o.Frames.RelativeAddresses = s.Bool("ShowRelAddrs");
  o.Frames.RelativeLines = s.Bool("ShowRelLines");
  // The three plugin sections start off, and only their exact names in the Plugins list turn them
  // on; other names are ignored and a repeated name changes nothing.
  o.Modules = o.Processes = o.Hardware = false;
  for (const std::string& plugin : SplitList(s.Text("Plugins"))) {
    if (plugin == "modules") o.Modules = true;
    if (plugin == "processes") o.Processes = true;
    if (plugin == "hardware") o.Hardware = true;
  }
  o.PauseThreads = s.Bool("PauseThreads");
  return o;
}

// Spells out in words, for the header's "notation" line, what the two TFrameStyle flags select.
std::string Notation(const TFrameStyle& style) {
  std::string lines =
      style.RelativeLines
          ? "source lines are file:line, then in brackets how many lines below the first line "
            "of its function the line is"
          : "source lines are file:line";
  std::string addresses = style.RelativeAddresses
                              ? "addresses are absolute, each followed by its offset into its module "
                                "(module+0x...) and into its function (function+0x...)"
                              : "addresses are absolute, with no offsets into modules or functions";
  return lines + "; " + addresses + ".";
}

// The hashed key is the error class followed by the newline-separated names of at most the first
// four frames. A frame without a function name counts as "?", or "? in <module>" when its module
// is known. For example, the result is "<16 hex digits> (Class at f < g)", and with an empty stack
// it is "<hex> (Class)".
std::string CrashSignature(std::string_view errorClass, const std::vector<TFrame>& stack) {
  constexpr std::size_t kFrames = 4;
  std::string key(errorClass);
  std::string shown;
  for (std::size_t i = 0; i < stack.size() && i < kFrames; ++i) {
    const TFrame& f = stack[i];
    std::string name = !f.Function.empty() ? f.Function : "?" + (f.Module.empty() ? "" : " in " + f.Module);
    key += '\n' + name;
    shown += (i ? " < " : "") + name;
  }
  // 24 bytes holds the 16 hex digits of the 64-bit hash plus the terminating NUL.
  char hash[24];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, SealHash(key));
  return std::string(hash) + " (" + std::string(errorClass) + (shown.empty() ? "" : " at " + shown) + ")";
}

namespace {

// Adds a blank line, then "title:", then the text, with a final newline added when the text lacks
// one. Empty text adds nothing at all.
void Section(std::string& out, std::string_view title, const std::string& text) {
  if (text.empty()) return;
  out += '\n';
  out += title;
  out += ":\n";
  out += text;
  if (text.back() != '\n') out += '\n';
}

// Each thread starts with "*" when it is the failing thread and a space otherwise. It is followed
// by its optional stack title and then either the reason it has no stack or its formatted frames.
std::string Threads(const std::vector<TThreadReport>& threads, const TFrameStyle& style) {
  std::string out;
  for (const TThreadReport& t : threads) {
    out += t.Failing ? "*" : " ";
    out += "thread " + std::to_string(t.Tid);
    out += " \"" + t.Name + "\"";
    if (t.Main) out += ", main thread";
    if (t.Failing) out += ", failing";
    if (!t.State.empty()) out += ", state " + t.State;
    out += '\n';
    if (!t.StackTitle.empty()) out += "  " + t.StackTitle + ":\n";
    if (!t.NoStack.empty())
      out += "  (no call stack: " + t.NoStack + ")\n";
    else
      out += FormatFrames(t.Stack, style);
  }
  return out;
}

}  // namespace

namespace {

// One line of text: control characters dropped (a tab becomes a space).
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    // Bytes from 0x80 up count as printable after the unsigned cast, so multibyte UTF-8 passes
    // through unchanged; DEL (0x7f) is dropped.
    if (c == '\t')
      line += ' ';
    else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
      line += c;
  }
  return line;
}

}  // namespace

// The name and email are each flattened to one line first and are skipped when nothing is left.
// When the report has a "user name" line, the contact lines are inserted just after that line's
// newline, so they join the header block.
std::string AddUserInput(const std::string& report, const std::string& contactName,
                         const std::string& contactEmail, const std::string& details) {
  std::string contact;
  if (!OneLine(contactName).empty()) contact += Line("contact name", OneLine(contactName));
  if (!OneLine(contactEmail).empty()) contact += Line("contact email", OneLine(contactEmail));
  std::string out = report;
  std::size_t user = out.find("\nuser name ");
  std::size_t at = user == std::string::npos ? 0 : out.find('\n', user + 1);
  at = at == std::string::npos ? out.size() : at + 1;
  out.insert(at, contact);
  // Details are added only when they hold something other than whitespace. Each line, with any
  // trailing CR removed, is indented by one space. For example, "a\n" gives " a\n \n", because the
  // empty piece after the last newline becomes a line of its own.
  if (details.find_first_not_of(" \t\r\n") != std::string::npos) {
    // Makes the "error details" title start after a blank line even when the report did not end in
    // a newline.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\nerror details:\n";
    std::size_t from = 0;
    while (from <= details.size()) {
      std::size_t end = details.find('\n', from);
      std::string line = details.substr(from, end == std::string::npos ? std::string::npos : end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += " " + OneLine(line) + "\n";
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }
  return out;
}

// Header lines come in a fixed order. Crash id, handler, note and signature appear only when set.
// The collection time appears only when CollectedMs is not negative, and an empty version shows as
// "unknown".
std::string FormatReport(const TReportHeader& h, const TReportBody& body, const TReportOptions& options) {
  char address[32];
  // Prints "0x" and 16 zero-padded hex digits, which fits easily in 32 bytes.
  std::snprintf(address, sizeof address, "0x%016" PRIx64, h.Address);
  std::string out;
  out += Line("date/time", h.DateTime);
  out += Line("computer name", h.Computer);
  out += Line("user name", h.User);
  out += Line("operating system", h.System);
  out += Line("process id", std::to_string(h.Pid));
  if (!h.CrashId.empty()) out += Line("crash id", h.CrashId);
  out += Line("executable", h.Executable);
  out += Line("version", h.Version.empty() ? "unknown" : h.Version);
  out += Line("exception class", h.ErrorClass);
  out += Line("exception message", h.Message);
  out += Line("exception address", address);
  out += Line("thread", h.Thread);
  if (!h.Handler.empty()) out += Line("handler", h.Handler);
  if (!h.Note.empty()) out += Line("note", h.Note);
  if (!h.Signature.empty()) out += Line("crash signature", h.Signature);
  if (h.CollectedMs >= 0) out += Line("report", "collected in " + std::to_string(h.CollectedMs) + " ms");
  out += Line("notation", Notation(options.Frames));
  // The stack section appears only when it has a title; an empty stack under that title shows "
  // (no stack)".
  if (!body.StackTitle.empty())
    Section(out, body.StackTitle,
            body.Stack.empty() ? " (no stack)\n" : FormatFrames(body.Stack, options.Frames));
  // The title counts the threads. For example, 3 threads give "threads (3, the failing one
  // first)", and a single thread gives "threads (1)".
  if (!body.Threads.empty())
    Section(out,
            "threads (" + std::to_string(body.Threads.size()) +
                (body.Threads.size() == 1 ? "" : ", the failing one first") + ")",
            Threads(body.Threads, options.Frames));
  // Section leaves out each of these parts when its text is empty.
  Section(out, "registers of the failing thread", body.Registers);
  Section(out, "stack of the failing thread", body.StackDump);
  Section(out, "disassembly of the failing code", body.Disassembly);
  Section(out, "modules", body.Modules);
  Section(out, "processes", body.Processes);
  Section(out, "hardware", body.Hardware);
  return out;
}

}  // namespace crashreport

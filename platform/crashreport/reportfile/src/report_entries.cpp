// The report file's platform-free half (report_file_p.h): its entries'
// frames, reading them back, the size rule and the amend, and saving to the
// fallback place when the usual one fails.
#include "crashreport/report_file.h"
#include "report_file_p.h"

namespace crashreport {
namespace detail {
namespace {

// Ends a report that was shortened to fit the file's size limit.
constexpr std::string_view kCutNote = "\n[report cut here to fit the report file's size limit]\n";

}  // namespace

std::string SaveMessage(std::string_view path, std::string_view what, std::string_view reason) {
  return "cannot save the bug report to " + std::string(path) + ": " + std::string(what) + ": " +
         std::string(reason);
}

// Returns the report's text as AppendReport frames it, always ending in a newline. When the framed
// text is larger than maxBytes, only the first maxBytes minus the overhead bytes of the report are
// kept, followed by the cut note. When maxBytes is not above the overhead, nothing of the report
// is kept and the entry is just the note, which can still be larger than maxBytes.
std::string EntryText(std::string_view report, std::size_t maxBytes) {
  std::string text(report);
  if (text.empty() || text.back() != '\n') text += '\n';
  if (FrameReport(text).size() <= maxBytes) return text;
  std::size_t overhead = FrameReport("").size() + kCutNote.size() + 12;
  std::size_t keep = maxBytes > overhead ? maxBytes - overhead : 0;
  return std::string(report.substr(0, keep)) + std::string(kCutNote);
}

// Walks from the newest entry back, adding framed sizes, and stops at the first one that would
// pass maxBytes. The newest entry is always kept, even when it alone is larger. For example, with
// maxBytes 100 and framed sizes 50, 40 and 30 from oldest to newest, the result is 30 + 40 = 70
// bytes, because adding the 50 would make 120. The result is the frames of the kept entries,
// oldest first.
std::string NewestThatFit(const std::vector<std::string>& entries, std::size_t maxBytes) {
  std::size_t first = entries.size(), used = 0;
  while (first > 0) {
    std::size_t size = FrameReport(entries[first - 1]).size();
    if (used + size > maxBytes && first < entries.size()) break;
    used += size;
    --first;
  }
  std::string content;
  content.reserve(used);
  for (std::size_t i = first; i < entries.size(); ++i) content += FrameReport(entries[i]);
  return content;
}

// True only for name + ".tmp." followed by one or more digits and nothing else. For example,
// "r.tmp.123" matches, but "r.tmp." and "r.tmp.12a" do not.
bool IsTempOf(std::string_view entry, std::string_view name) {
  std::string prefix = std::string(name) + ".tmp.";
  return entry.size() > prefix.size() && entry.substr(0, prefix.size()) == prefix &&
         entry.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

// Rebuilds the text AppendReport saved for report under maxBytes and replaces the newest entry
// equal to it. It then keeps what fits, as the trim does. Returns false and leaves *newContent
// untouched when no entry matches.
bool AmendEntries(std::string_view content, std::string_view report, std::string_view amended,
                  std::size_t maxBytes, std::string* newContent) {
  std::vector<std::string> entries = ParseReports(content);
  std::string saved = EntryText(report, maxBytes);
  std::size_t at = entries.size();
  while (at > 0 && entries[at - 1] != saved) --at;
  if (at == 0) return false;
  entries[at - 1] = EntryText(amended, maxBytes);
  *newContent = NewestThatFit(entries, maxBytes);
  return true;
}

}  // namespace detail

// The number in the begin marker counts the text's bytes including its final newline, so a reader
// can take exactly that many bytes. The extra 80 reserved bytes are for the markers and the
// number.
std::string FrameReport(std::string_view report) {
  std::string text(report);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::string entry;
  entry.reserve(text.size() + 80);
  entry += kReportBeginMarker;
  entry += std::to_string(text.size());
  entry += detail::kReportBeginSuffix;
  entry += text;
  entry += kReportEndMarker;
  return entry;
}

// An entry counts only when all of these hold: its length has digits; the suffix follows them; the
// content is long enough; and the end marker sits exactly length bytes after the text's start.
// After a whole entry, the scan goes on past its end marker, so marker-like text inside a report's
// body is never read as an entry.
std::vector<std::string> ParseReports(std::string_view content) {
  constexpr std::string_view kBeginPrefix = kReportBeginMarker, kBeginSuffix = detail::kReportBeginSuffix,
                             kEnd = kReportEndMarker;
  std::vector<std::string> reports;
  std::size_t at = 0;
  while ((at = content.find(kBeginPrefix, at)) != std::string_view::npos) {
    // A marker counts wherever it starts: a half-written entry leaves no
    // newline behind, and the whole entry after it must still be found.
    std::size_t numberAt = at + kBeginPrefix.size();
    std::size_t length = 0, digits = 0;
    // At most ten digits are read, which limits how large a claimed length can be.
    while (numberAt + digits < content.size() && digits < 10 && content[numberAt + digits] >= '0' &&
           content[numberAt + digits] <= '9')
      length = length * 10 + static_cast<std::size_t>(content[numberAt + digits++] - '0');
    std::size_t textAt = numberAt + digits + kBeginSuffix.size();
    bool whole = digits > 0 && content.substr(numberAt + digits, kBeginSuffix.size()) == kBeginSuffix &&
                 textAt + length + kEnd.size() <= content.size() &&
                 content.substr(textAt + length, kEnd.size()) == kEnd;
    if (!whole) {
      // Damaged or half-written: look for the next entry after this marker.
      at += kBeginPrefix.size();
      continue;
    }
    reports.emplace_back(content.substr(textAt, length));
    at = textAt + length + kEnd.size();
  }
  return reports;
}

// The fallback folder is tried only when the first append fails. When no state folder can be made,
// or its append fails too, the first result comes back with both reasons joined by "; ".
TSaveResult SaveReport(const std::string& path, std::string_view report, std::size_t maxBytes, TTrim trim) {
  TSaveResult first = AppendReport(path, report, maxBytes, trim);
  if (first.Ok) return first;
  std::string error;
  std::string folder = detail::PrepareStateFolder({}, &error);
  if (folder.empty()) {
    first.Error += "; " + error;
    return first;
  }
  std::string fallback = detail::JoinPath(folder, detail::FileNameOf(path));
  // The fallback is the same file, so a second attempt would only repeat the failure; the first
  // error is returned alone.
  if (fallback == path) return first;
  TSaveResult second = AppendReport(fallback, report, maxBytes, trim);
  if (second.Ok) return second;
  first.Error += "; " + second.Error;
  return first;
}

}  // namespace crashreport

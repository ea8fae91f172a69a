/*
 * Reads a text line by line and splits each line into names, quoted texts, whole numbers, booleans
 * and single punctuation characters. Blanks between tokens are skipped, and '#' starts a comment.
 * NextLine must come before any token method; each token method reads from the current position
 * and advances it only past what it accepts. Errors go through Fail, which throws an ELineError
 * with the source, the current line number and the name concerned.
 */
#include "classlib/line_reader.h"

#include <charconv>

namespace classlib {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII, whatever the locale: names are the same on every machine.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

std::string Located(const std::string& source, int line, const std::string& name, const std::string& reason) {
  std::string s = source;
  if (line > 0) s += ", line " + std::to_string(line);
  s += ": ";
  if (!name.empty()) s += name + ": ";
  return s + reason;
}

}  // namespace

ELineError::ELineError(std::string source, int line, std::string name, std::string reason)
    : std::runtime_error(Located(source, line, name, reason)),
      FSource(std::move(source)),
      FLine(line),
      FName(std::move(name)),
      FReason(std::move(reason)) {}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

TLineReader::TLineReader(std::string_view text, std::string_view source) : FText(text), FSource(source) {}

// Blank and comment-only lines are skipped but still counted, so FNumber matches the line in the
// file. A last line without '\n' is read too, and a trailing '\n' yields no extra empty line.
bool TLineReader::NextLine() {
  while (FNextLine < FText.size()) {
    std::size_t eol = FText.find('\n', FNextLine);
    if (eol == std::string_view::npos) eol = FText.size();
    FLine = FText.substr(FNextLine, eol - FNextLine);
    FNextLine = eol + 1;
    FPos = 0;
    ++FNumber;
    if (!AtEnd()) return true;
  }
  FLine = {};
  FPos = 0;
  return false;
}

void TLineReader::SkipBlanks() {
  while (FPos < FLine.size() && IsBlank(FLine[FPos])) ++FPos;
}

bool TLineReader::AtEnd() {
  SkipBlanks();
  // '#' ends the line only where a token could start; Text reads characters directly, so a '#'
  // inside quotes is kept.
  return FPos >= FLine.size() || FLine[FPos] == '#';
}

char TLineReader::Next() {
  SkipBlanks();
  // Only looks and does not consume; at the end of the line it returns '\n'.
  return FPos < FLine.size() ? FLine[FPos] : '\n';
}

bool TLineReader::PeekName() { return IsNameStart(Next()); }

bool TLineReader::Skip(char c) {
  if (!Peek(c)) return false;
  ++FPos;
  return true;
}

void TLineReader::Expect(char c, std::string_view name) {
  if (!Skip(c)) Fail(name, std::string("expected '") + c + "'");
}

std::string TLineReader::Name(std::string_view name, std::string_view what, bool dotted) {
  if (!PeekName()) Fail(name, "expected " + std::string(what));
  std::size_t start = FPos;
  // For example 'Font.Name' is read as one name, while 'a.' or 'a.1' stops before the dot.
  for (;;) {
    while (FPos < FLine.size() && IsNameChar(FLine[FPos])) ++FPos;
    // A dot continues the name only when a name part follows it.
    if (dotted && FPos + 1 < FLine.size() && FLine[FPos] == '.' && IsNameStart(FLine[FPos + 1])) {
      ++FPos;
      continue;
    }
    return std::string(FLine.substr(start, FPos - start));
  }
}

std::string TLineReader::Text(std::string_view name) {
  if (!Skip('"')) Fail(name, "expected a text in double quotes");
  std::string text;
  while (FPos < FLine.size()) {
    char c = FLine[FPos++];
    if (c == '"') return text;
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the line's last character ends in the unterminated-text error, since a text
    // cannot span lines.
    if (FPos >= FLine.size()) break;
    switch (char e = FLine[FPos++]) {
      case '"':
      case '\\':
        text += e;
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      default:
        Fail(name, std::string("unknown escape '\\") + e + "' in text");
    }
  }
  Fail(name, "unterminated text");
}

std::int64_t TLineReader::Integer(std::string_view name) {
  char c = Next();
  if (c != '-' && !IsDigit(c)) Fail(name, "expected a whole number");
  bool negative = Skip('-');
  int base = 10;
  // '0x' or '0X' right after the optional minus selects hexadecimal, so '-0x10' gives -16. A blank
  // after the minus makes from_chars fail at once.
  if (FPos + 1 < FLine.size() && FLine[FPos] == '0' && (FLine[FPos + 1] == 'x' || FLine[FPos + 1] == 'X')) {
    base = 16;
    FPos += 2;
  }
  // The digits go into an unsigned magnitude, so that INT64_MIN, whose
  // magnitude is one more than INT64_MAX, reads too.
  std::uint64_t magnitude = 0;
  const char* first = FLine.data() + FPos;
  const char* last = FLine.data() + FLine.size();
  auto [end, ec] = std::from_chars(first, last, magnitude, base);
  if (ec == std::errc::result_out_of_range) Fail(name, "number out of range");
  // "12px", "-", "0x": a number must end where a name could not go on.
  if (ec != std::errc() || (end < last && IsNameChar(*end))) Fail(name, "malformed number");
  FPos += static_cast<std::size_t>(end - first);
  // The negative limit is 2^63, so '-9223372036854775808' yields INT64_MIN through the unsigned
  // negation below, while '9223372036854775808' fails.
  const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
  if (magnitude > limit) Fail(name, "number out of range");
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

std::int64_t TLineReader::Integer(std::string_view name, std::int64_t min, std::int64_t max) {
  std::int64_t value = Integer(name);
  // For example, 300 read with 0..255 fails with 'value 300 outside 0..255'.
  if (value < min || value > max)
    Fail(name,
         "value " + std::to_string(value) + " outside " + std::to_string(min) + ".." + std::to_string(max));
  return value;
}

bool TLineReader::Bool(std::string_view name) {
  if (PeekName()) {
    std::string word = Name(name, "true or false");
    // Only lowercase true and false are accepted, so 'True' fails.
    if (word == "true" || word == "false") return word == "true";
  }
  Fail(name, "expected true or false");
}

void TLineReader::ExpectLineEnd(std::string_view name, std::string_view after) {
  if (AtEnd()) return;
  // The rest of the line, trimmed of blanks, is quoted in the message.
  Fail(name, "unexpected '" + std::string(TrimBlanks(FLine.substr(FPos))) + "' after " + std::string(after));
}

void TLineReader::Fail(std::string_view name, std::string reason) const {
  throw ELineError(FSource, FNumber, std::string(name), std::move(reason));
}

}  // namespace classlib

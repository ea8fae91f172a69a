// The one reader of the project's line formats: the crash reporter's settings
// record (crashreport/settings.h), the version block (version_info.h) and
// stored layouts (layout_parser.h). Each format is a text of statements, one
// a line, that TLineReader splits into lines and tokens:
//
//   # a comment, up to the end of the line (outside a quoted text)
//   Name = value                 the common statement; a format may add its own
//
// Blanks (space, tab, carriage return) separate tokens and are otherwise
// ignored. The tokens:
//
//   names     a letter or '_', then letters, digits and '_'; dotted names
//             ("Font.Name") where the format allows them
//   texts     in double quotes, with the escapes \" \\ \n \t
//   numbers   whole, 64-bit: decimal with an optional '-', or hex after 0x
//   flags     true or false
//
// Every error, the reader's and the format's, is an ELineError whose what()
// reads "<source>, line <n>: <name>: <reason>": the line part is left out
// for an error that concerns no line (a missing setting), the name part when
// no name is concerned. Qt-free; allocates, so not for signal handlers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace classlib {

// The error of every line format (see above).
class ELineError : public std::runtime_error {
 public:
  // line 0: the error concerns no line; name empty: no name.
  ELineError(std::string source, int line, std::string name, std::string reason);
  const std::string& Source() const { return FSource; }
  int Line() const { return FLine; }
  const std::string& Name() const { return FName; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FSource;
  int FLine;
  std::string FName;
  std::string FReason;
};

// s without the blanks at either end.
std::string_view TrimBlanks(std::string_view s);

// Reads text, which it views and does not copy, line by line. A method that
// reads a token skips the blanks before it, and throws ELineError naming the
// current line, the given name (of the setting or property being read; empty
// for none) and the reason when the token is not there or is malformed. No
// method reads outside text, whatever its bytes.
class TLineReader {
 public:
  // source names the text in errors (a file or resource name).
  TLineReader(std::string_view text, std::string_view source);

  // Moves to the next line that holds more than blanks and a comment.
  // Returns false, leaving LineNumber() at the last line, at the end of the
  // text.
  bool NextLine();
  // The current line's number, from 1; 0 before the first.
  int LineNumber() const { return FNumber; }
  const std::string& Source() const { return FSource; }

  // True when nothing but blanks and a comment remains on the line.
  bool AtEnd();
  // The next character after blanks, without taking it; '\n' at the end of
  // the line.
  char Next();
  bool Peek(char c) { return Next() == c; }
  // True when a name comes next.
  bool PeekName();
  // Takes c when it comes next; returns whether it did.
  bool Skip(char c);
  // Takes c, or fails with "expected 'c'".
  void Expect(char c, std::string_view name);

  // A name, dotted when dotted is true; fails with "expected <what>".
  std::string Name(std::string_view name, std::string_view what, bool dotted = false);
  // A text in double quotes, its escapes replaced.
  std::string Text(std::string_view name);
  // A whole number; the second form fails with "value <n> outside min..max"
  // for one outside that range.
  std::int64_t Integer(std::string_view name);
  std::int64_t Integer(std::string_view name, std::int64_t min, std::int64_t max);
  // true or false.
  bool Bool(std::string_view name);
  // Fails with "unexpected '<rest>' after <after>" unless the line ends here.
  void ExpectLineEnd(std::string_view name, std::string_view after = "the value");

  // Throws ELineError for the current line.
  [[noreturn]] void Fail(std::string_view name, std::string reason) const;

 private:
  void SkipBlanks();

  std::string_view FText;
  std::string FSource;
  std::size_t FNextLine = 0;  // where the line after the current one starts
  std::string_view FLine;     // the current line, without its '\n'
  std::size_t FPos = 0;       // in FLine
  int FNumber = 0;
};

}  // namespace classlib

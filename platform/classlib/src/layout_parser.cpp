/*
 * Parses a layout text into a tree of objects, one line at a time. Each line is a form or control
 * header, another keyword opening an entry, a property assignment, or 'end' closing the innermost
 * open object. ParseLines keeps a stack of the open objects, and Value reads one value, recursing
 * for lists. ParseLayout caps the size and rethrows every line error as a layout error.
 */
#include "classlib/layout_parser.h"

namespace classlib {

namespace {

// Next() only looks at the first non-blank character, and the reader method chosen consumes it
// itself: Expect takes the '[' and Text takes the quote. Depth is 0 for a property's own value and
// grows by one for each nested list.
TLayoutValue Value(TLineReader& line, const std::string& property, int depth) {
  if (line.AtEnd()) line.Fail(property, "missing value");
  char c = line.Next();
  TLayoutValue v;
  if (c == '"') {
    v.Kind = TLayoutValue::TKind::String;
    v.Text = line.Text(property);
  } else if (c == '[') {
    if (depth >= MaxLayoutDepth) line.Fail(property, "lists nested too deeply");
    line.Expect('[', property);
    v.Kind = TLayoutValue::TKind::List;
    // An empty list '[]' is accepted, but a trailing comma as in '[1,]' hands ']' to Value, which
    // fails on it as an unexpected character.
    if (!line.Peek(']')) {
      do {
        if (v.Items.size() >= MaxListItems) line.Fail(property, "list too long");
        v.Items.push_back(Value(line, property, depth + 1));
      } while (line.Skip(','));
    }
    line.Expect(']', property);
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    v.Kind = TLayoutValue::TKind::Integer;
    v.Integer = line.Integer(property);
  } else if (line.PeekName()) {
    v.Kind = TLayoutValue::TKind::Identifier;
    v.Text = line.Name(property, "a value");
  } else {
    line.Fail(property, std::string("unexpected character '") + c + "'");
  }
  return v;
}

TLayoutObject ParseLines(std::string_view text, std::string_view source) {
  TLayoutObject root;
  // These pointers stay valid because only the innermost open object gains children; a parent's
  // vector grows again only after its open child has been popped.
  std::vector<TLayoutObject*> open;  // innermost last
  bool haveRoot = false;
  TLineReader line(text, source);
  while (line.NextLine()) {
    const int number = line.LineNumber();
    if (line.Peek('\0')) line.Fail("", "NUL character");

    std::string word = line.Name("", "a property, an object or 'end'", true);
    if (line.Skip('=')) {
      if (open.empty()) line.Fail(word, "property outside any object");
      TLayoutProperty p{word, Value(line, word, 0), number};
      line.ExpectLineEnd(word);
      // Duplicates are looked up only among the innermost object's properties, and the message
      // names the first setting's line.
      for (const TLayoutProperty& q : open.back()->Properties)
        if (q.Name == p.Name) line.Fail(word, "set twice (first on line " + std::to_string(q.Line) + ")");
      open.back()->Properties.push_back(std::move(p));
      continue;
    }
    if (word.find('.') != std::string::npos) line.Fail(word, "expected '='");
    if (word == "end") {
      line.ExpectLineEnd("", "'end'");
      if (open.empty()) line.Fail("", "'end' without an open object");
      open.pop_back();
      continue;
    }

    TLayoutObject object;
    object.Keyword = word;
    object.Line = number;
    // Only form and control carry 'Name: ClassName'; any other keyword opens an unnamed entry and
    // must end its line.
    if (word == "form" || word == "control") {
      object.Name = line.Name("", "a name");
      line.Expect(':', object.Name);
      object.ClassName = line.Name(object.Name, "a class name");
      line.ExpectLineEnd(object.Name, "the class name");
    } else if (!line.AtEnd()) {
      line.Fail(word, "expected '='");
    }

    if (word == "form") {
      if (haveRoot) line.Fail(object.Name, open.empty() ? "a second root form" : "a form inside an object");
      root = std::move(object);
      haveRoot = true;
      open.push_back(&root);
      continue;
    }
    if (open.empty()) line.Fail(object.Name, "'" + word + "' outside the form");
    // The root form counts toward the depth, so at most MaxLayoutDepth objects are open at once.
    if (static_cast<int>(open.size()) >= MaxLayoutDepth) line.Fail(object.Name, "objects nested too deeply");
    open.back()->Children.push_back(std::move(object));
    open.push_back(&open.back()->Children.back());
  }
  if (!haveRoot) line.Fail("", "no form in layout");
  // The innermost unclosed object is reported, with the line of its own header rather than the
  // last line read.
  if (!open.empty()) {
    const TLayoutObject& unclosed = *open.back();
    throw ELineError(line.Source(), unclosed.Line, unclosed.Name, "'" + unclosed.Keyword + "' without 'end'");
  }
  return root;
}

}  // namespace

TLayoutObject ParseLayout(std::string_view text, std::string_view source) {
  if (text.size() > MaxLayoutBytes) throw ELayoutError(std::string(source), 0, "", "layout too large");
  try {
    return ParseLines(text, source);
  } catch (const ELineError& e) {
    throw ELayoutError(e);
  }
}

}  // namespace classlib

/*
 * Reads the text of the VERSIONINFO resource, one 'Name = value' line at a time, into a
 * TVersionInfo. A line can hold a four-part version, flags, a type or OS name, a language and
 * code-page pair, or a 'String name = text' entry, and string entries are kept in file order.
 * TLineReader reports each fault by throwing ELineError. ParseVersionInfo turns that into an empty
 * result and, when asked, an error message. ReadVersionInfo finds the resource with FindResource
 * and parses it under the source name VERSIONINFO.
 */
#include "classlib/version_info.h"

#include "classlib/line_reader.h"
#include "classlib/resources.h"

namespace classlib {
namespace {

constexpr std::int64_t kMaxWord = 0xFFFF;

// Four 16-bit numbers with dots between them: 1.2.3.4.
std::array<std::uint16_t, 4> Version(TLineReader& line, const std::string& key) {
  std::array<std::uint16_t, 4> version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) line.Expect('.', key);
    version[i] = static_cast<std::uint16_t>(line.Integer(key, 0, kMaxWord));
  }
  return version;
}

}  // namespace

std::optional<std::string> TVersionInfo::String(std::string_view name) const {
  // The first match wins, so when a name appears twice the earlier string is returned.
  for (const auto& [key, value] : Strings)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<TVersionInfo> ParseVersionInfo(std::string_view text, std::string_view source,
                                             std::string* error) {
  TVersionInfo info;
  try {
    TLineReader line(text, source);
    while (line.NextLine()) {
      std::string key = line.Name("", "'Name = value'");
      std::string stringName;
      if (key == "String") {
        stringName = line.Name(key, "the string's name");
        // A line such as 'String Comments = text' gives the key 'String Comments'. A string named
        // like a fixed entry, such as 'String FileVersion', therefore still lands among the
        // strings.
        key += " " + stringName;
      }
      if (!line.Skip('=')) line.Fail(key, "expected 'Name = value'");
      if (key == "FileVersion") {
        info.FileVersion = Version(line, key);
      } else if (key == "ProductVersion") {
        info.ProductVersion = Version(line, key);
      } else if (key == "FileFlags") {
        info.FileFlags = static_cast<std::uint32_t>(line.Integer(key, 0, 0xFFFFFFFF));
      } else if (key == "FileType") {
        info.FileType = line.Name(key, "a name");
      } else if (key == "FileOS") {
        info.FileOS = line.Name(key, "a name");
      } else if (key == "Translation") {
        info.Language = static_cast<std::uint16_t>(line.Integer(key, 0, kMaxWord));
        // Two numbers on one line: first the language, then the code page.
        info.CodePage = static_cast<std::uint16_t>(line.Integer(key, 0, kMaxWord));
      } else if (!stringName.empty()) {
        info.Strings.emplace_back(stringName, line.Text(key));
      } else {
        line.Fail(key, "unknown entry");
      }
      // Anything left on the line after its value is an error.
      line.ExpectLineEnd(key);
    }
  } catch (const ELineError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return info;
}

std::optional<TVersionInfo> ParseVersionInfo(std::string_view text, std::string* error) {
  return ParseVersionInfo(text, "VERSIONINFO", error);
}

std::optional<TVersionInfo> ReadVersionInfo() {
  std::optional<std::string_view> text = FindResource("VERSIONINFO");
  if (!text) return std::nullopt;
  return ParseVersionInfo(*text);
}

}  // namespace classlib

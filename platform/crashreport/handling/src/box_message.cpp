/*
 * Turns the crash box's message into a byte string of NUL-ended fields and back. Five text fields,
 * the flag, SavedTo and Assistant always come first, then one field per argument, so decoding
 * needs at least eight.
 */
#include "crashreport/box_message_p.h"

namespace crashreport::detail {

std::string EncodeCrashBoxMessage(const TCrashBoxMessage& m) {
  std::string data;
  for (const std::string* field : {&m.Note, &m.Executable, &m.RestartPath, &m.Report, &m.Message}) {
    data += *field;
    data += '\0';
  }
  // The flag is a field of its own: "1" when set, empty otherwise.
  data += m.ReportOnlyHere ? "1" : "";
  data += '\0';
  data += m.SavedTo;
  data += '\0';
  data += m.Assistant;
  data += '\0';
  for (const std::string& a : m.Arguments) {
    data += a;
    data += '\0';
  }
  return data;
}

std::optional<TCrashBoxMessage> DecodeCrashBoxMessage(std::string_view data) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\0', at);
    // E.g. "a\0b" yields only "a".
    if (end == std::string_view::npos) break;  // a cut last field is not taken
    fields.emplace_back(data.substr(at, end - at));
    at = end + 1;
  }
  // Fewer than eight complete fields means the writer stopped early, so nothing is decoded.
  if (fields.size() < 8) return std::nullopt;
  TCrashBoxMessage m;
  m.Note = std::move(fields[0]);
  m.Executable = std::move(fields[1]);
  m.RestartPath = std::move(fields[2]);
  m.Report = std::move(fields[3]);
  m.Message = std::move(fields[4]);
  m.ReportOnlyHere = fields[5] == "1";
  m.SavedTo = std::move(fields[6]);
  m.Assistant = std::move(fields[7]);
  // Every field after the eighth is an argument, empty ones included.
  m.Arguments.assign(std::make_move_iterator(fields.begin() + 8), std::make_move_iterator(fields.end()));
  return m;
}

}  // namespace crashreport::detail

// Shared by the report's system sections (system_info.h): text read from
// the system, build ids from ELF notes, and the screens. Internal; Qt-free;
// nothing here is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace crashreport::detail {

// A name from the system (a path, a process or user name) as one line of
// UTF-8 text: control characters, DEL, backslashes and bytes that are no
// well-formed UTF-8 become \xHH. Windows paths keep their backslashes
// (escapeBackslashes false): they separate the folders there, and a name
// holds no control characters that an escape could be taken for.
std::string Printable(std::string_view s, bool escapeBackslashes = true);

// s without spaces and tabs at either end (and a carriage return at the end).
std::string_view Trim(std::string_view s);

// Calls fn with each line of text, without its newline.
template <class F>
void ForEachLine(std::string_view text, F fn) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The whole of a small file such as one in /proc, whose size stat does not
// tell; cut after 64 MiB. False with errno set when it cannot be opened or
// read. Opens without blocking (a FIFO planted at path does not stall).
bool ReadSmallFile(const std::string& path, std::string& out);

// Reads size bytes at offset of one file, from wherever its bytes are kept
// (the file, or its image in a process's memory). False when they cannot all
// be read.
using TReadAt = std::function<bool(std::uint64_t offset, void* to, std::size_t size)>;

// The GNU build id (lower-case hex) in the PT_NOTE segments of the ELF file
// that read gives. The loader maps those segments (they lie in the first,
// read-only one), so the same reading works on a file and on its image in
// memory. "" for a file without one, for anything but an ELF file of this
// machine's byte order, and for a damaged file; reads at most a few dozen
// kilobytes whatever the file claims.
std::string BuildIdOf(const TReadAt& read);

// The hardware section's screen lines, from the X display that DISPLAY
// names (see FormatHardware), or one line saying why there are none. Forks
// a child that asks the display and is killed after kScreenQueryMs.
std::string ScreenLines();

}  // namespace crashreport::detail

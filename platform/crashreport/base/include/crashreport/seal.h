// The executable's build seal: a 24-byte trailer the build appends to the
// program file: the magic "QVSEAL03", then the length of the file before the
// trailer and the XXH3 64-bit hash (seed 0) of those bytes, both as 8-byte
// little-endian numbers. At start the crash reporter recomputes the hash; a
// mismatch means the file is corrupt. The hash catches damage, it does not
// stop tampering. The loader ignores bytes after the ELF's last section, as
// Windows' does after a PE's, so the trailer changes nothing else. On
// Windows paths are UTF-8, of any length. Qt-free; not async-signal-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crashreport {

enum class TSealState { Ok, NotSealed, Corrupt, Unreadable };

// Checks the file at path. NotSealed: no trailer (a build without the seal
// step, such as a test program). Corrupt: the trailer is there and the
// content does not match it, or the file is shorter than it says.
TSealState CheckSeal(const std::string& path);

// Appends the trailer to the file at path, replacing one that is there.
// Returns false with *error set (naming the file and the system's reason).
bool SealFile(const std::string& path, std::string* error);

// The hash the trailer holds, over data: XXH3_64bits with seed 0, the value
// `xxhsum -H3` prints.
std::uint64_t SealHash(std::string_view data);

// Whether the running program may start, from the check of its file at
// checkedPath (on Linux /proc/self/exe, so that neither the path's length
// nor a later replacement matters): "" when the file is whole, or when it
// is no sealed program (a test program, SealRequired false); else the line
// that says why it must not, naming the file as shownPath ("the program
// file" when empty): its content is damaged, or a sealed program's file
// cannot be read back to be checked (with the system's reason).
std::string SealRefusal(const std::string& checkedPath, const std::string& shownPath);

// True when the executable was built with crashreport_seal_executable(): the
// build links a definition of the marker the crash reporter looks for, so
// that a sealed program with its trailer cut off is refused too.
bool SealRequired();

}  // namespace crashreport

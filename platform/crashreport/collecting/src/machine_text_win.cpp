// The machine sections' platform part on Windows: the process's memory
// through ReadProcessMemory, Capstone linked in.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "classlib/windows.h"
#include "machine_text_p.h"

namespace crashreport::detail {
namespace {

constexpr std::uint64_t kPage = 4096;

// One ReadProcessMemory of [address, address + size); false when any byte
// of it cannot be read.
bool ReadWhole(HANDLE process, std::uint64_t address, void* buffer, std::size_t size, int* error) {
  SIZE_T done = 0;
  if (ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), buffer,
                        size, &done) &&
      done == size)
    return true;
  *error = static_cast<int>(GetLastError());
  if (*error == 0) *error = ERROR_PARTIAL_COPY;
  return false;
}

}  // namespace

// ReadProcessMemory fails for the whole range when a page of it cannot be
// read: the pages up to the one that fails are read again one by one, so
// that the read stops where memory does, as on Linux.
std::size_t ReadProcessBytes(TProcessMemory memory, std::uint64_t address, void* buffer, std::size_t size,
                             int* error) {
  HANDLE process = static_cast<HANDLE>(memory);
  constexpr std::uint64_t kLast = UINTPTR_MAX;  // the 32-bit program cannot name addresses above 4 GiB
  if (address > kLast) {
    *error = ERROR_NOACCESS;
    return 0;
  }
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLast - address + 1));
  if (ReadWhole(process, address, buffer, size, error)) return size;
  std::size_t done = 0;
  while (done < size) {
    std::uint64_t at = address + done;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kPage - at % kPage));
    if (!ReadWhole(process, at, static_cast<char*>(buffer) + done, chunk, error)) break;
    done += chunk;
  }
  return done;
}

std::string MemoryErrorText(int error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length && text) out = classlib::Narrow(std::wstring(text, length));
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "error " + std::to_string(error);
  return out;
}

// Sources are absolute Windows paths (a drive letter or a UNC path) or, in a
// program built on Linux, absolute Unix paths that Wine shows as such.
std::string ReadSourceFile(const std::string& path) {
  std::string text;
  bool absolute = path.size() > 2 && ((path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
                                      (path[0] == '\\' && path[1] == '\\') || path[0] == '/');
  if (!absolute) return text;
  std::wstring wide = classlib::Wide(path);
  // FILE_FLAG_OVERLAPPED is not asked for: a pipe is refused by its type
  // before anything is read from it.
  HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  LARGE_INTEGER size{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart <= (16 << 20)) {
    text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) read = 0;
    text.resize(read);
  }
  CloseHandle(file);
  return text;
}

const TCapstone& Capstone() {
  static const TCapstone library{cs_open,  cs_close,    cs_malloc,      cs_free,
                                 cs_errno, cs_strerror, cs_disasm_iter, {}};
  return library;
}

}  // namespace crashreport::detail

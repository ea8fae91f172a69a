// The seal on Windows: the file read and written through its UTF-16 path.
#include "crashreport/system_win_p.h"
#include "seal_p.h"

// Defined (as 1) by the source crashreport_seal_executable() adds to the
// program. PE has no undefined weak symbol that resolves to nothing, as ELF
// has: a weak definition here stands in where the program has none, and is
// read as volatile, or the compiler takes this definition's value for it.
extern "C" {
[[gnu::weak]] extern const char quorvik_crashreport_seal_required = 0;
}

namespace crashreport {
namespace {

struct THandle {
  HANDLE Handle;
  ~THandle() {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
};

// The running program's file is open by the loader: reading it must share
// every kind of access, so as to refuse none that is already there.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

detail::TReadAt ReaderOf(HANDLE file) {
  return [file](unsigned char* buffer, std::size_t size, std::uint64_t offset) -> long long {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(size), &n, &at))
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
  };
}

}  // namespace

TSealState CheckSeal(const std::string& path) {
  THandle file{CreateFileW(detail::SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  LARGE_INTEGER size{};
  if (file.Handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.Handle, &size))
    return TSealState::Unreadable;
  return detail::CheckSealOf(static_cast<std::uint64_t>(size.QuadPart), ReaderOf(file.Handle));
}

bool SealFile(const std::string& path, std::string* error) {
  THandle file{CreateFileW(detail::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr)};
  LARGE_INTEGER size{};
  unsigned char trailer[detail::kSealTrailerSize];
  std::uint64_t length = 0;
  if (file.Handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.Handle, &size) ||
      !detail::MakeSeal(static_cast<std::uint64_t>(size.QuadPart), ReaderOf(file.Handle), trailer, &length)) {
    if (error) *error = path + ": cannot read: " + detail::SystemMessage(GetLastError());
    return false;
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(length);
  DWORD written = 0;
  bool ok = SetFilePointerEx(file.Handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(file.Handle) &&
            WriteFile(file.Handle, trailer, sizeof trailer, &written, nullptr) && written == sizeof trailer;
  if (!ok && error) *error = path + ": cannot write the seal: " + detail::SystemMessage(GetLastError());
  return ok;
}

bool SealRequired() { return *static_cast<const volatile char*>(&quorvik_crashreport_seal_required) != 0; }

namespace detail {
std::string LastReadError() { return SystemMessage(GetLastError()); }
}  // namespace detail

}  // namespace crashreport

/*
 * Builds the Windows texts of a crash report: the message for an error code, the account and image
 * path of a process, the system version with product name and architecture, and the Wine version.
 * MachineValue and MachineName only feed WindowsVersion. Every function returns an empty string
 * when the system call it depends on fails, rather than reporting an error.
 */
#include <cstdio>
#include <vector>

#include "classlib/windows.h"
#include "crashreport/system_text_win_p.h"

namespace crashreport::detail {
namespace {

using classlib::Narrow;

// A string value under HKEY_LOCAL_MACHINE, "" when absent.
std::string MachineValue(const wchar_t* key, const wchar_t* name) {
  wchar_t value[256];
  // RegGetValueW takes the size in bytes, not characters; a value longer than 255 characters fails
  // and gives "".
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return Narrow(value);
}

const char* MachineName(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "i686";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "arm64";
    default:
      return "unknown machine";
  }
}

}  // namespace

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The count excludes the terminator; when the system has no text for the code, the message
  // becomes "error " and the number, e.g. "error 1234".
  std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  // System messages end in a period and CR LF, so "Access is denied.\r\n" becomes "Access is
  // denied" for use inside a sentence.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  return Narrow(message);
}

std::string ProcessUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> buffer(256);
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  // With 256 bytes too small, size now holds the needed length and the call is made once more with
  // a buffer of that size.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  }
  // The token is closed before the lookup, since the SID is read from buffer, not from the token.
  CloseHandle(token);
  if (!ok) return {};
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  // Only the account name is returned; the domain is discarded, and a name or domain over 255
  // characters makes the lookup fail.
  if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameSize,
                         domain, &domainSize, &use))
    return {};
  return Narrow(name);
}

std::string ProcessPath(HANDLE process) {
  // 32768 characters covers the longest extended-length path; on success size holds the characters
  // written, without the terminator.
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return Narrow(path);
}

std::string WindowsVersion() {
  // RtlGetVersion tells the truth whatever the program's manifest claims.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = SystemFunction<TRtlGetVersion>(L"ntdll.dll", "RtlGetVersion");
  char text[64] = "Windows, version unknown";
  // Gives e.g. "Windows 10.0.22631 (<ProductName> <DisplayVersion>, x86_64)"; the product part is
  // left out when ProductName is absent.
  if (rtlGetVersion && rtlGetVersion(&version) == 0)
    std::snprintf(text, sizeof text, "Windows %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                  version.dwBuildNumber);
  std::string out = text;
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::string product = MachineValue(key, L"ProductName");
  std::string release = MachineValue(key, L"DisplayVersion");
  SYSTEM_INFO system{};
  // The native call reports the machine's architecture even for a 32-bit process running under
  // WOW64.
  GetNativeSystemInfo(&system);
  out += " (";
  if (!product.empty()) out += product + (release.empty() ? "" : " " + release) + ", ";
  out += MachineName(system.wProcessorArchitecture);
  return out + ")";
}

std::string WineVersion() {
  using TWineGetVersion = const char*(CDECL*)();
  auto wineGetVersion = SystemFunction<TWineGetVersion>(L"ntdll.dll", "wine_get_version");
  // Only Wine's ntdll exports this function, so on Windows itself the result is "".
  return wineGetVersion ? wineGetVersion() : "";
}

}  // namespace crashreport::detail

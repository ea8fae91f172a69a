/*
 * Converts between UTF-8 paths and the wide paths Windows calls take. Only long full paths get the
 * "\\?\" prefix, and PathFromSystem strips it again, so "\\?\UNC\srv\s" comes back as "\\srv\s".
 * MakeFolders builds each level of a path through SystemPath, and SystemMessage turns an error
 * code into text.
 */
#include "crashreport/system_win_p.h"

namespace crashreport::detail {
namespace {

// Longer full paths take the extended form: a folder's path must leave room
// for a file name of 8.3 in MAX_PATH (CreateDirectoryW's own limit).
constexpr std::size_t kPlainPathMax = MAX_PATH - 12;

// Drive-relative paths such as "C:foo" and relative ones count as not full, so they stay plain
// however long they are.
bool IsFullPath(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         path.starts_with(L"\\\\") || path.starts_with(L"//");
}

}  // namespace

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = classlib::Wide(path);
  // kPlainPathMax is 248, so a 247-character path passes through unchanged.
  if (wide.size() < kPlainPathMax || !IsFullPath(wide) || wide.starts_with(L"\\\\?\\")) return wide;
  // The extended form takes the path as it is: no '/', ".." or "." in it.
  std::wstring full(wide.size() + 1, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small, GetFullPathNameW returns the size it needs, null included, so
  // one retry with that size is enough; any other failure keeps the unprefixed path.
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  // "\\srv\share\x" becomes "\\?\UNC\srv\share\x": the extended form's UNC spelling drops one
  // leading backslash.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string PathFromSystem(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return classlib::Narrow(L"\\\\" + path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return classlib::Narrow(path.substr(4));
  return classlib::Narrow(path);
}

bool MakeFolders(const std::string& dir) {
  const std::size_t share = dir.find_first_of("\\/", 2);
  // In "\\srv\share\a", share is the slash after srv and first is the slash after share, so
  // "\\srv" and "\\srv\share" are never created. For "C:\a\b", first is 2, so the loop creates
  // "C:\a" and then "C:\a\b".
  const std::size_t first = dir.starts_with("\\\\") && share != std::string::npos
                                ? dir.find_first_of("\\/", share + 1)
                                : dir.find_first_of("\\/");
  for (std::size_t at = first == std::string::npos ? dir.size() : first + 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '\\' && dir[at] != '/') continue;
    // A failure on an intermediate level is ignored; only the last level can return false here,
    // and the attribute check below decides the rest.
    if (!CreateDirectoryW(SystemPath(dir.substr(0, at)).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS && at == dir.size())
      return false;
  }
  const DWORD attributes = GetFileAttributesW(SystemPath(dir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    SetLastError(ERROR_DIRECTORY);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemMessage(unsigned long err) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When there is no system text, the code shows as "error 5".
  std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(err);
  if (text) LocalFree(text);
  // The trailing newline and period are stripped so the text fits inside sentences such as
  // SealRefusal's.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  return classlib::Narrow(message);
}

}  // namespace crashreport::detail

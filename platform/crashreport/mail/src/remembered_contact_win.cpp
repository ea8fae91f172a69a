// The remembered contact on Windows: in the user's application data, paths
// as UTF-16 for the system's calls.
#include <cstdlib>
#include <string>

#include "classlib/windows.h"
#include "contact_file_p.h"
#include "crashreport/mail.h"
#include "crashreport/system_win_p.h"
// After <windows.h>.
#include <shlobj.h>

namespace crashreport::detail {
namespace {

using classlib::Narrow;
using classlib::Wide;

// Like the Linux Fail, except that the text comes from SystemMessage for a Windows error code.
bool Fail(std::string* error, const std::string& what, DWORD err) {
  if (error) *error = what + ": " + SystemMessage(err);
  return false;
}

// Used for refusals that have no system error code to report.
bool Refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// A drive-letter or UNC path, the only kind the contact is kept under.
bool IsAbsolute(const std::wstring& path) {
  // "C:\x", "C:/x" and "\\server\share" qualify. "C:x", which is relative to the drive, and "x" do
  // not.
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         path.starts_with(L"\\\\");
}

std::wstring Parent(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  // Splits at the last backslash or slash, and has no root case: "C:\f" gives "C:".
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

}  // namespace

std::string ContactFilePath() {
  std::wstring base;
  // APPDATA is used only when it is absolute; otherwise the known folder is looked up.
  if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && IsAbsolute(appData)) {
    base = appData;
  } else {
    wchar_t* known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) base = known;
    // The buffer is freed whether the lookup succeeded or not, and CoTaskMemFree does nothing with
    // null.
    CoTaskMemFree(known);
    // When the lookup fails, base stays empty, which is not absolute, so the path is empty.
    if (!IsAbsolute(base)) return {};
  }
  return Narrow(base + L"\\Quorvik\\crash-contact");
}

std::optional<TContact> LoadContact(const std::string& path) {
  if (path.empty()) return {};
  // Not through a link: the reparse point itself is opened, and refused.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  BY_HANDLE_FILE_INFORMATION info{};
  // Directories, reparse points and files over the limit leave the text empty. So does a file
  // whose high size word is nonzero.
  if (GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow <= kMaxContactFileSize) {
    // The buffer is one byte over the limit so that a file grown after the size check is detected
    // below.
    char buffer[kMaxContactFileSize + 1];
    DWORD n = 0;
    bool ok;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0) text.append(buffer, n);
    // A read failure or oversized text gives empty text, which ParseContactFile rejects.
    if (!ok || text.size() > kMaxContactFileSize) text.clear();
  }
  CloseHandle(file);
  return ParseContactFile(text);
}

bool SaveContact(const std::string& path, const TContact& contact, std::string* error) {
  if (path.empty()) return Refuse(error, "no folder for the contact (no application data folder)");
  if (!IsPlainAddress(contact.Email)) return Refuse(error, "not a plain mail address");
  const std::wstring target = Wide(path), dir = Parent(target);
  // This MakeFolders takes no error pointer, so the message uses GetLastError right after it.
  if (!MakeFolders(Narrow(dir))) return Fail(error, "cannot create " + Narrow(dir), GetLastError());
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error, "cannot read " + Narrow(dir), GetLastError());
  // GetFileAttributesW describes the folder entry itself, so a link shows up as a reparse point
  // here.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Refuse(error, Narrow(dir) + " is a link; the contact is written only into a real folder");
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Refuse(error, Narrow(dir) + " is not a folder");

  const std::string text = ContactFileText(contact);
  // The process id and tick count make the name, and CREATE_NEW fails rather than reuse an
  // existing file.
  const std::wstring temp = dir + L"\\.crash-contact." + std::to_wstring(GetCurrentProcessId()) + L"." +
                            std::to_wstring(GetTickCount64());
  // Share mode 0 keeps other handles from opening the file while it is written. It is hidden until
  // the rename.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return Fail(error, "cannot create a file in " + Narrow(dir), GetLastError());
  DWORD written = 0;
  // A single WriteFile call is made, and a short write counts as failure through the written ==
  // size check.
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(file);
  // The error is saved before CloseHandle can change it.
  DWORD err = GetLastError();
  ok = CloseHandle(file) && ok;
  // The replacement keeps the temporary file's attributes: visible once it is the contact.
  if (ok && !SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL)) ok = false, err = GetLastError();
  // The existing contact is replaced. MOVEFILE_WRITE_THROUGH makes the call return only once the
  // move is flushed to disk.
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    ok = false, err = GetLastError();
  if (!ok) {
    // On any failure the temporary file is removed, since it was never renamed into place.
    DeleteFileW(temp.c_str());
    return Fail(error, "cannot write " + path, err);
  }
  return true;
}

bool ForgetContact(const std::string& path, std::string* error) {
  if (path.empty() || DeleteFileW(Wide(path).c_str())) return true;
  const DWORD err = GetLastError();
  // A missing file or folder counts as already forgotten.
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
  return Fail(error, "cannot remove " + path, err);
}

}  // namespace crashreport::detail

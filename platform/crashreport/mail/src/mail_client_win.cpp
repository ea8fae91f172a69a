// The system's routes on Windows (mail.h): the mail interface, Simple MAPI
// (MAPISendMailW from mapi32.dll, there from Windows 8 on), and a mailto:
// link opened by the shell.
#include <windows.h>
// after windows.h, which it needs
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "classlib/windows.h"
#include "crashreport/mail.h"
#include "crashreport/mapi_wide_win_p.h"
#include "crashreport/system_win_p.h"
#include "mail_p.h"

namespace crashreport {
namespace {

using classlib::Narrow;
using classlib::Wide;
using detail::TMapiFileW;
using detail::TMapiMessageW;
using detail::TMapiRecipW;
using detail::TSendMailW;

constexpr const wchar_t* kFolderPrefix = L"quorvik-mail-";
// How long the attachments of an earlier send are kept for its mail client.
constexpr ULONGLONG kKeepSeconds = 24 * 60 * 60;
// How long the mail program gets to say whether it took the mail: one that
// shows its window and waits for the user has taken it.
constexpr DWORD kClientWaitMs = 20000;

std::string MapiError(ULONG code) {
  switch (code) {
    case MAPI_E_USER_ABORT:
      return "the mail was cancelled in the mail program";
    case MAPI_E_LOGIN_FAILURE:
      return "the mail program could not log on";
    case MAPI_E_INSUFFICIENT_MEMORY:
      return "the mail program ran out of memory";
    case MAPI_E_ATTACHMENT_NOT_FOUND:
    case MAPI_E_ATTACHMENT_OPEN_FAILURE:
      return "the mail program could not read an attachment";
    case MAPI_E_UNKNOWN_RECIPIENT:
    case MAPI_E_AMBIGUOUS_RECIPIENT:
    case MAPI_E_BAD_RECIPTYPE:
      return "the mail program did not take the recipient";
    case MAPI_E_NOT_SUPPORTED:
      return "the mail program does not take mail from other programs";
    default:
      return "the mail program failed";
  }
}

std::wstring TempBase() {
  wchar_t temp[MAX_PATH + 1]{};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring base(temp, n > 0 && n <= MAX_PATH ? n : 0);
  if (base.empty()) base = L".\\";
  if (base.back() != L'\\') base += L'\\';
  return base;
}

void RemoveFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A new folder of its own in the user's temporary folder, or empty.
std::wstring MakeFolder(std::string* error) {
  const std::wstring base = TempBase();
  static std::atomic<unsigned> made{0};
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
    std::wstring folder = base + kFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++made);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    code = GetLastError();
  }
  *error = "Cannot make a folder for the attachments in " + Narrow(base) + ": " +
           detail::SystemMessage(code) + ".";
  return {};
}

// A file name of its own: no folders, nothing hidden, none of the
// characters the system refuses, no controls.
std::wstring SafeFileName(const std::string& name, std::size_t index) {
  std::wstring safe = Wide(mail_detail::WithoutControls(name));
  for (wchar_t& c : safe)
    if (c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|')
      c = L'_';
  if (safe.empty() || safe[0] == L'.') safe = L"attachment" + std::to_wstring(index + 1) + safe;
  return safe;
}

bool WriteFileWhole(const std::wstring& path, const std::string& data, std::string* error) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  for (std::size_t done = 0; ok && done < data.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20)), written = 0;
    ok = WriteFile(file, data.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  DWORD code = GetLastError();
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file)) ok = false;
  if (!ok) *error = "Cannot write the attachment " + Narrow(path) + ": " + detail::SystemMessage(code) + ".";
  return ok;
}

// One call of the mail interface, on a thread of its own: a mail program
// may keep it until the user has written and sent the mail.
struct TMapiCall {
  std::wstring Subject, Body, ToName, To, Folder;  // To: "SMTP:<address>"
  std::vector<std::wstring> Paths, Names;
  HANDLE Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ULONG Result = MAPI_E_FAILURE;
  bool NoInterface = false;            // mapi32.dll, or its MAPISendMailW, is not there
  std::atomic<bool> Abandoned{false};  // the sender stopped waiting: the call cleans up
  ~TMapiCall() { CloseHandle(Done); }
};

ULONG CallMapi(TMapiCall& call) {
  HMODULE mapi = LoadLibraryW(L"mapi32.dll");
  call.NoInterface = true;
  if (!mapi) return MAPI_E_NOT_SUPPORTED;
  ULONG result = MAPI_E_NOT_SUPPORTED;
  TMapiRecipW to{0, MAPI_TO, call.ToName.data(), call.To.data(), 0, nullptr};
  std::vector<TMapiFileW> files;
  for (std::size_t i = 0; i < call.Paths.size(); ++i)
    files.push_back({0, 0, static_cast<ULONG>(-1), call.Paths[i].data(), call.Names[i].data(), nullptr});
  if (auto sendW =
          reinterpret_cast<TSendMailW>(reinterpret_cast<void*>(GetProcAddress(mapi, "MAPISendMailW")))) {
    TMapiMessageW message{};
    message.lpszSubject = call.Subject.data();
    message.lpszNoteText = call.Body.data();
    message.nRecipCount = 1;
    message.lpRecips = &to;
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();
    call.NoInterface = false;
    result = sendW(0, 0, &message, MAPI_DIALOG | MAPI_LOGON_UI, 0);
  }
  FreeLibrary(mapi);
  return result;
}

DWORD WINAPI RunMapiCall(void* data) {
  std::shared_ptr<TMapiCall> call = *static_cast<std::shared_ptr<TMapiCall>*>(data);
  delete static_cast<std::shared_ptr<TMapiCall>*>(data);
  call->Result = CallMapi(*call);
  SetEvent(call->Done);
  // Nobody waits any more: the mail program has read the files by now.
  if (call->Abandoned && !call->Folder.empty()) RemoveFolder(call->Folder);
  return 0;
}

}  // namespace

bool SendByMailClient(const TMail& mail, std::string* error, const std::atomic<bool>* cancel) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!mail_detail::HasPlainRecipient(mail, error)) return false;
  auto call = std::make_shared<TMapiCall>();
  call->Subject = Wide(mail.Subject);
  call->Body = Wide(mail_detail::CrlfLines(mail.Body));
  call->ToName = Wide(mail.To);
  call->To = Wide("SMTP:" + mail.To);
  if (!mail.Attachments.empty()) {
    RemoveOldMailFolders();
    call->Folder = MakeFolder(error);
    if (call->Folder.empty()) return false;
    for (std::size_t i = 0; i < mail.Attachments.size(); ++i) {
      std::wstring name = SafeFileName(mail.Attachments[i].Name, i);
      std::wstring path = call->Folder + L"\\" + name;
      if (!WriteFileWhole(path, mail.Attachments[i].Data, error)) {
        RemoveFolder(call->Folder);
        return false;
      }
      call->Paths.push_back(path);
      call->Names.push_back(name);
    }
  }
  auto* handoff = new std::shared_ptr<TMapiCall>(call);
  HANDLE thread = CreateThread(nullptr, 0, RunMapiCall, handoff, 0, nullptr);
  if (!thread) {
    delete handoff;
    *error = "Cannot start the mail program's call: " + detail::SystemMessage(GetLastError()) + ".";
    if (!call->Folder.empty()) RemoveFolder(call->Folder);
    return false;
  }
  CloseHandle(thread);
  const ULONGLONG start = GetTickCount64();
  DWORD waited = WAIT_TIMEOUT;
  while (waited == WAIT_TIMEOUT && GetTickCount64() - start < kClientWaitMs && !(cancel && cancel->load()))
    waited = WaitForSingleObject(call->Done, 100);
  if (waited != WAIT_OBJECT_0) {
    // Still in the call: the mail program shows the mail to the user (or
    // the user stopped waiting for it). The call removes the files when it
    // ends.
    call->Abandoned = true;
    if (WaitForSingleObject(call->Done, 0) == WAIT_OBJECT_0 && !call->Folder.empty())
      RemoveFolder(call->Folder);
    if (cancel && cancel->load()) {
      *error = mail_detail::kCancelled;
      return false;
    }
    return true;
  }
  if (call->Result == SUCCESS_SUCCESS) return true;  // its files wait for RemoveOldMailFolders
  if (!call->Folder.empty()) RemoveFolder(call->Folder);
  *error = call->NoInterface
               ? std::string(
                     "No mail program here takes mail from other programs (mapi32.dll has no MAPISendMailW).")
               : "The mail program did not take the mail: " + MapiError(call->Result) + " (MAPI error " +
                     std::to_string(call->Result) + ").";
  return false;
}

void RemoveOldMailFolders() {
  const std::wstring base = TempBase();
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((base + kFolderPrefix + L"*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  do {
    const bool old = ticks(now) - ticks(entry.ftLastWriteTime) >= kKeepSeconds * 10000000ULL;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && old)
      RemoveFolder(base + entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

bool SendByMailLink(const TMail& mail, std::string* error, const std::atomic<bool>*) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::string link = mail_detail::LinkToOpen(mail, error);
  if (link.empty()) return false;
  // The shell's handlers of a link may be COM objects: this thread (the
  // sending one) joins COM for the call, as the shell asks.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Wide(link).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  if (opened > 32) return true;
  *error = "The system could not open the mail link: error " + std::to_string(opened) + ".";
  return false;
}

}  // namespace crashreport

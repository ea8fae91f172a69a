// A stand-in for the system's mapi32.dll in the mail tests (Wine's own turns
// every mail into a mailto: link without its attachments, and says it
// worked). It records what it is given into the file that QUORVIK_MAPI_RECORD
// names, copies each attachment to that name with ".<n>" added (n from 1)
// while the call lasts, and answers what QUORVIK_MAPI_RESULT says (0, success,
// when unset). The record, UTF-8, a line each:
//   call MAPISendMailW flags <n>
//   to <name>|<address>            for each recipient
//   subject <subject>
//   file <file name>|<path>        for each attachment
//   body <bytes>                   then the body's bytes and a line end
#include <windows.h>
// after windows.h, which it needs
#include <mapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crashreport/mapi_wide_win_p.h"

namespace {

using crashreport::detail::TMapiMessageW;

std::wstring Env(const wchar_t* name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

std::string Utf8(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

struct TRecipient {
  std::wstring Name, Address;
};
struct TFile {
  std::wstring Name, Path;
};

ULONG Record(FLAGS flags, const std::wstring& subject, const std::wstring& body, const TRecipient* recipients,
             ULONG recipientCount, const TFile* files, ULONG fileCount) {
  const std::wstring record = Env(L"QUORVIK_MAPI_RECORD");
  if (!record.empty()) {
    if (FILE* out = _wfopen(record.c_str(), L"wb")) {
      std::fprintf(out, "call MAPISendMailW flags %lu\n", static_cast<unsigned long>(flags));
      for (ULONG i = 0; i < recipientCount; ++i)
        std::fprintf(out, "to %s|%s\n", Utf8(recipients[i].Name.c_str()).c_str(),
                     Utf8(recipients[i].Address.c_str()).c_str());
      std::fprintf(out, "subject %s\n", Utf8(subject.c_str()).c_str());
      for (ULONG i = 0; i < fileCount; ++i) {
        std::fprintf(out, "file %s|%s\n", Utf8(files[i].Name.c_str()).c_str(),
                     Utf8(files[i].Path.c_str()).c_str());
        CopyFileW(files[i].Path.c_str(), (record + L"." + std::to_wstring(i + 1)).c_str(), FALSE);
      }
      const std::string text = Utf8(body.c_str());
      std::fprintf(out, "body %zu\n", text.size());
      std::fwrite(text.data(), 1, text.size(), out);
      std::fprintf(out, "\n");
      std::fclose(out);
    }
  }
  const std::wstring result = Env(L"QUORVIK_MAPI_RESULT");
  return result.empty() ? SUCCESS_SUCCESS : static_cast<ULONG>(std::wcstoul(result.c_str(), nullptr, 10));
}

}  // namespace

extern "C" __declspec(dllexport) ULONG WINAPI
    MAPISendMailW(LHANDLE, ULONG_PTR, TMapiMessageW* message, FLAGS flags, ULONG) {
  if (!message) return MAPI_E_FAILURE;
  TRecipient recipients[16];
  TFile files[16];
  ULONG recipientCount = message->nRecipCount < 16 ? message->nRecipCount : 16;
  ULONG fileCount = message->nFileCount < 16 ? message->nFileCount : 16;
  for (ULONG i = 0; i < recipientCount; ++i)
    recipients[i] = {message->lpRecips[i].lpszName ? message->lpRecips[i].lpszName : L"",
                     message->lpRecips[i].lpszAddress ? message->lpRecips[i].lpszAddress : L""};
  for (ULONG i = 0; i < fileCount; ++i)
    files[i] = {message->lpFiles[i].lpszFileName ? message->lpFiles[i].lpszFileName : L"",
                message->lpFiles[i].lpszPathName ? message->lpFiles[i].lpszPathName : L""};
  return Record(flags, message->lpszSubject ? message->lpszSubject : L"",
                message->lpszNoteText ? message->lpszNoteText : L"", recipients, recipientCount, files,
                fileCount);
}

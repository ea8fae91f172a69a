// The wide forms of Simple MAPI's message (MAPISendMailW), which the
// toolchain's mapi.h leaves out; laid out as its ANSI ones.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <mapi.h>

namespace crashreport::detail {

struct TMapiRecipW {
  ULONG ulReserved;
  ULONG ulRecipClass;
  PWSTR lpszName;
  PWSTR lpszAddress;
  ULONG ulEIDSize;
  void* lpEntryID;
};

struct TMapiFileW {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  PWSTR lpszPathName;
  PWSTR lpszFileName;
  void* lpFileType;
};

struct TMapiMessageW {
  ULONG ulReserved;
  PWSTR lpszSubject;
  PWSTR lpszNoteText;
  PWSTR lpszMessageType;
  PWSTR lpszDateReceived;
  PWSTR lpszConversationID;
  FLAGS flFlags;
  TMapiRecipW* lpOriginator;
  ULONG nRecipCount;
  TMapiRecipW* lpRecips;
  ULONG nFileCount;
  TMapiFileW* lpFiles;
};

using TSendMailW = ULONG(WINAPI*)(LHANDLE session, ULONG_PTR window, TMapiMessageW* message, FLAGS flags,
                                  ULONG reserved);

}  // namespace crashreport::detail

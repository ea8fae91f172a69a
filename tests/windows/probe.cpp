// Reads the state of another process's windows for the Windows window test,
// which drives the program with real X input under Wine and asks this probe
// what the program's windows now show. Every subcommand prints plain
// "name value..." lines on stdout for a shell script to read; free text
// (titles, captions) always comes last on its line, and class names print
// with %20 for a space, so every other field is one word. Failures go to stderr as
// "probe: ..." with exit status 1, usage errors with status 2.
//
//   probe dpi                              the screen's pixels per inch
//   probe font <face> <height>             the face and metrics a request gets
//   probe windows                          every top-level window
//   probe wait-window <class|-> <title|-> <ms>
//                                          waits for a visible top-level window
//   probe window <hwnd>                    geometry, owner, process of a window
//   probe children <hwnd>                  every descendant: place, button state
//   probe button <hwnd> <caption>          a button below <hwnd>: state, place
//   probe listview <hwnd>                  the first list view below <hwnd>
//   probe checks <hwnd>                    the list view's check marks alone
//   probe cursor                           the pointer's handle and place
//   probe drag <hwnd>                      drop marks, pointer and drag image
//   probe show-cursor <no|arrow> <x> <y> <ms>
//                                          shows a system cursor at a point
//   probe at <x> <y>                       the window a click there would reach
//   probe focus <hwnd>                     focus and activation in its thread
//   probe close <hwnd> [<ms>]              posts WM_CLOSE, waits till it is gone
//
// Window handles are printed and read as hexadecimal (0x...); under Wine they
// are valid in every process of the same wineserver.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every message sent to the target is bounded: a hung program must make the
// probe fail, not hang the test.
constexpr UINT MessageTimeoutMs = 2000;
constexpr DWORD PollIntervalMs = 50;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "probe: %s\n", message.c_str());
  std::exit(1);
}

std::string Utf8(const wchar_t* text, int length = -1) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  if (length < 0 && !result.empty()) result.pop_back();  // the terminating zero
  return result;
}

std::string Hex(UINT_PTR value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string HandleText(HWND window) { return Hex(reinterpret_cast<UINT_PTR>(window)); }

HWND ParseHandle(const char* text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 16);
  if (end == text || *end != '\0') Fail(std::string("not a window handle: ") + text);
  HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(value));
  if (!IsWindow(window)) Fail(std::string("no window ") + text);
  return window;
}

DWORD ParseMilliseconds(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value > 600000) Fail(std::string("not a time in ms (0..600000): ") + text);
  return value;
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  int length = GetClassNameW(window, name, 256);
  return Utf8(name, length);
}

// A class name as one word for the output (Wine's help window class has a
// space in it): spaces as %20, so every field but the last is one word.
std::string ClassField(HWND window) {
  std::string name;
  for (char c : ClassOf(window)) name += c == ' ' ? std::string("%20") : std::string(1, c);
  return name;
}

// WM_GETTEXT rather than GetWindowText: for another process's controls
// GetWindowText reads only the caption stored at creation, not what the
// control shows now.
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, MessageTimeoutMs, &length))
    Fail("window " + HandleText(window) + " does not answer WM_GETTEXTLENGTH");
  std::vector<wchar_t> text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, MessageTimeoutMs, &copied))
    Fail("window " + HandleText(window) + " does not answer WM_GETTEXT");
  return Utf8(text.data(), static_cast<int>(copied));
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* what) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, MessageTimeoutMs, &result))
    Fail(std::string(what) + ": window " + HandleText(window) + " did not answer within " +
         std::to_string(MessageTimeoutMs) + " ms");
  return static_cast<LRESULT>(result);
}

// A window's rectangle relative to its parent's client area (for a top-level
// window: the screen).
RECT PlaceInParent(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  HWND parent = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr;
  if (parent) MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::string RectText(const RECT& rect) {
  return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
         std::to_string(rect.bottom);
}

std::string SizeText(const RECT& rect) {
  return std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
         std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top);
}

// Memory inside the target process. List view messages carry pointers that
// the control dereferences in its own address space, so their structures
// and text buffers must live there.
class TRemoteMemory {
 public:
  TRemoteMemory(HWND window, SIZE_T size) : FSize(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    FProcess = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!FProcess) Fail("cannot open process " + std::to_string(pid) + ": error " + std::to_string(GetLastError()));
    FAddress = static_cast<char*>(VirtualAllocEx(FProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!FAddress) Fail("cannot allocate in process " + std::to_string(pid));
  }
  ~TRemoteMemory() {
    VirtualFreeEx(FProcess, FAddress, 0, MEM_RELEASE);
    CloseHandle(FProcess);
  }
  TRemoteMemory(const TRemoteMemory&) = delete;
  TRemoteMemory& operator=(const TRemoteMemory&) = delete;

  // The address of byte <offset> of the block, as the target sees it.
  char* At(SIZE_T offset) const { return FAddress + offset; }
  LPARAM Param(SIZE_T offset = 0) const { return reinterpret_cast<LPARAM>(At(offset)); }

  void Write(SIZE_T offset, const void* data, SIZE_T size) const {
    SIZE_T done = 0;
    if (offset + size > FSize || !WriteProcessMemory(FProcess, At(offset), data, size, &done) || done != size)
      Fail("cannot write the target's memory");
  }
  void Read(SIZE_T offset, void* data, SIZE_T size) const {
    SIZE_T done = 0;
    if (offset + size > FSize || !ReadProcessMemory(FProcess, At(offset), data, size, &done) || done != size)
      Fail("cannot read the target's memory");
  }

 private:
  HANDLE FProcess = nullptr;
  char* FAddress = nullptr;
  SIZE_T FSize;
};

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> Descendants(HWND window) {
  std::vector<HWND> windows;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

DWORD ProcessOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// A top-level window's title as the system stores it: asking the window
// (WM_GETTEXT) would wait on whichever process owns it, and any process's
// windows are listed here.
std::string TitleOf(HWND window) {
  wchar_t title[512] = {};
  int length = GetWindowTextW(window, title, 512);
  return Utf8(title, length);
}

void PrintTopLevel(FILE* out, HWND window) {
  std::fprintf(out, "top %s pid %lu owner %s visible %d class %s title %s\n", HandleText(window).c_str(),
               ProcessOf(window), HandleText(GetWindow(window, GW_OWNER)).c_str(), IsWindowVisible(window) ? 1 : 0,
               ClassField(window).c_str(), TitleOf(window).c_str());
}

int CommandDpi() {
  HDC screen = GetDC(nullptr);
  std::printf("logpixelsx %d\n", GetDeviceCaps(screen, LOGPIXELSX));
  std::printf("logpixelsy %d\n", GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  return 0;
}

// The face the font mapper picks for a requested one, so the prefix setup
// can check that a layout's font resolves to a real, metric-compatible face.
int CommandFont(const char* face, const char* heightText) {
  const int height = std::atoi(heightText);
  std::wstring wide(face, face + std::strlen(face));
  HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, wide.c_str());
  if (!font) Fail(std::string("CreateFont failed for ") + face);
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  wchar_t chosen[LF_FACESIZE] = {};
  GetTextFaceW(screen, LF_FACESIZE, chosen);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(screen, &metrics);
  SIZE extent = {};
  GetTextExtentPoint32W(screen, L"Show Checkboxes", 15, &extent);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  DeleteObject(font);
  std::printf("height %ld\n", metrics.tmHeight);
  std::printf("ascent %ld\n", metrics.tmAscent);
  std::printf("average-width %ld\n", metrics.tmAveCharWidth);
  std::printf("sample-width %ld\n", extent.cx);
  std::printf("face %s\n", Utf8(chosen).c_str());
  return 0;
}

int CommandWindows() {
  for (HWND window : TopLevelWindows()) PrintTopLevel(stdout, window);
  return 0;
}

int CommandWaitWindow(const char* className, const char* title, DWORD timeoutMs) {
  const bool anyClass = std::strcmp(className, "-") == 0;
  const bool anyTitle = std::strcmp(title, "-") == 0;
  const DWORD start = GetTickCount();
  for (;;) {
    for (HWND window : TopLevelWindows()) {
      if (!IsWindowVisible(window)) continue;
      if (!anyClass && ClassOf(window) != className) continue;
      if (!anyTitle && TitleOf(window) != title) continue;
      // Every match, so a test sees a window that opened twice.
      int matches = 0;
      for (HWND other : TopLevelWindows())
        matches += IsWindowVisible(other) && (anyClass || ClassOf(other) == className) &&
                   (anyTitle || TitleOf(other) == title);
      std::printf("hwnd %s\n", HandleText(window).c_str());
      std::printf("pid %lu\n", ProcessOf(window));
      std::printf("owner %s\n", HandleText(GetWindow(window, GW_OWNER)).c_str());
      std::printf("matches %d\n", matches);
      return 0;
    }
    if (GetTickCount() - start >= timeoutMs) break;
    Sleep(PollIntervalMs);
  }
  std::fprintf(stderr, "probe: no visible top-level window of class '%s' titled '%s' within %lu ms; visible ones:\n",
               className, title, timeoutMs);
  for (HWND window : TopLevelWindows())
    if (IsWindowVisible(window)) PrintTopLevel(stderr, window);
  return 1;
}

int CommandWindow(HWND window) {
  RECT rect, client;
  GetWindowRect(window, &rect);
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  std::printf("class %s\n", ClassField(window).c_str());
  std::printf("pid %lu\n", ProcessOf(window));
  std::printf("owner %s\n", HandleText(GetWindow(window, GW_OWNER)).c_str());
  std::printf("visible %d\n", IsWindowVisible(window) ? 1 : 0);
  std::printf("style 0x%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
  std::printf("exstyle 0x%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
  std::printf("rect %s\n", RectText(rect).c_str());
  std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
  std::printf("client-origin %ld %ld\n", origin.x, origin.y);
  std::printf("title %s\n", TitleOf(window).c_str());
  return 0;
}

const char* ButtonKind(LONG style) {
  switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON: return "pushbutton";
    case BS_DEFPUSHBUTTON: return "defpushbutton";
    case BS_CHECKBOX: return "checkbox";
    case BS_AUTOCHECKBOX: return "autocheckbox";
    case BS_RADIOBUTTON: return "radiobutton";
    case BS_AUTORADIOBUTTON: return "autoradiobutton";
    case BS_GROUPBOX: return "groupbox";
    default: return "other";
  }
}

// Every descendant: its place in its parent's client area, its centre on the
// screen (where to click it) and, for buttons, their kind and BM_GETCHECK.
int CommandChildren(HWND window) {
  for (HWND child : Descendants(window)) {
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    std::string kind = "-", checked = "-";
    if (ClassOf(child) == "Button") {
      kind = ButtonKind(style);
      checked = std::to_string(Send(child, BM_GETCHECK, 0, 0, "BM_GETCHECK"));
    }
    RECT screen;
    GetWindowRect(child, &screen);
    std::printf("child %s class %s id %ld style 0x%08lx visible %d kind %s checked %s place %s center %ld %ld text %s\n",
                HandleText(child).c_str(), ClassField(child).c_str(), static_cast<long>(GetDlgCtrlID(child)),
                static_cast<unsigned long>(style), IsWindowVisible(child) ? 1 : 0, kind.c_str(), checked.c_str(),
                SizeText(PlaceInParent(child)).c_str(), (screen.left + screen.right) / 2,
                (screen.top + screen.bottom) / 2, TextOf(child).c_str());
  }
  return 0;
}

int CommandButton(HWND parent, const char* caption) {
  for (HWND child : Descendants(parent)) {
    if (ClassOf(child) != "Button" || TextOf(child) != caption) continue;
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    RECT screen;
    GetWindowRect(child, &screen);
    std::printf("hwnd %s\n", HandleText(child).c_str());
    std::printf("kind %s\n", ButtonKind(style));
    std::printf("checked %ld\n", static_cast<long>(Send(child, BM_GETCHECK, 0, 0, "BM_GETCHECK")));
    std::printf("enabled %d\n", IsWindowEnabled(child) ? 1 : 0);
    std::printf("visible %d\n", IsWindowVisible(child) ? 1 : 0);
    std::printf("place %s\n", SizeText(PlaceInParent(child)).c_str());
    std::printf("screen %s\n", RectText(screen).c_str());
    std::printf("center %ld %ld\n", (screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    return 0;
  }
  Fail("no button captioned '" + std::string(caption) + "' below window " + HandleText(parent));
}

HWND FindListView(HWND window) {
  if (ClassOf(window) == WC_LISTVIEWA) return window;
  for (HWND child : Descendants(window))
    if (ClassOf(child) == WC_LISTVIEWA) return child;
  Fail("no " WC_LISTVIEWA " below window " + HandleText(window));
}

// Layout of the block used for one list view request in the target process.
constexpr SIZE_T TextChars = 512;
constexpr SIZE_T StructOffset = 0;
constexpr SIZE_T TextOffset = 256;
constexpr SIZE_T BlockSize = TextOffset + TextChars * sizeof(wchar_t);

std::string ItemText(HWND list, const TRemoteMemory& memory, int item, int subItem) {
  LVITEMW request = {};
  request.iSubItem = subItem;
  request.pszText = reinterpret_cast<LPWSTR>(memory.At(TextOffset));
  request.cchTextMax = TextChars;
  memory.Write(StructOffset, &request, sizeof request);
  const LRESULT length = Send(list, LVM_GETITEMTEXTW, item, memory.Param(StructOffset), "LVM_GETITEMTEXTW");
  std::vector<wchar_t> text(TextChars);
  memory.Read(TextOffset, text.data(), TextChars * sizeof(wchar_t));
  return Utf8(text.data(), static_cast<int>(std::min<LRESULT>(length, TextChars - 1)));
}

bool ItemRect(HWND list, const TRemoteMemory& memory, int item, int code, RECT* rect) {
  RECT request = {};
  request.left = code;
  memory.Write(StructOffset, &request, sizeof request);
  if (!Send(list, LVM_GETITEMRECT, item, memory.Param(StructOffset), "LVM_GETITEMRECT")) return false;
  memory.Read(StructOffset, rect, sizeof *rect);
  return true;
}

// The part of a row that toggles its check mark, found by asking the control
// itself (LVM_HITTEST) which points of the row lie on its state image, so a
// click there is a click on the check box whatever the control's metrics.
bool CheckBoxCenter(HWND list, const TRemoteMemory& memory, int item, const RECT& bounds, POINT* center) {
  const LONG y = (bounds.top + bounds.bottom) / 2;
  LONG first = -1, last = -1;
  for (LONG x = bounds.left; x < bounds.right && x < bounds.left + 64; ++x) {
    LVHITTESTINFO request = {};
    request.pt = {x, y};
    memory.Write(StructOffset, &request, sizeof request);
    const LRESULT hit = Send(list, LVM_HITTEST, 0, memory.Param(StructOffset), "LVM_HITTEST");
    LVHITTESTINFO answer;
    memory.Read(StructOffset, &answer, sizeof answer);
    if (hit == item && (answer.flags & LVHT_ONITEMSTATEICON)) {
      if (first < 0) first = x;
      last = x;
    } else if (first >= 0) {
      break;
    }
  }
  if (first < 0) return false;
  *center = {(first + last) / 2, y};
  return true;
}

const char* CheckText(UINT state) {
  switch ((state & LVIS_STATEIMAGEMASK) >> 12) {
    case 0: return "none";
    case 1: return "unchecked";
    case 2: return "checked";
    default: return "other";
  }
}

// Client coordinates of the list view to screen coordinates.
RECT ToScreen(HWND list, RECT rect) {
  MapWindowPoints(list, HWND_DESKTOP, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int CommandListView(HWND window) {
  HWND list = FindListView(window);
  const LONG style = GetWindowLongW(list, GWL_STYLE);
  const DWORD extended = static_cast<DWORD>(Send(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0, "LVM_GETEXTENDEDLISTVIEWSTYLE"));
  static const char* const views[] = {"icon", "report", "smallicon", "list"};
  std::printf("hwnd %s\n", HandleText(list).c_str());
  std::printf("view %s\n", views[style & LVS_TYPEMASK]);
  std::printf("style 0x%08lx\n", static_cast<unsigned long>(style));
  std::printf("showselalways %d\n", (style & LVS_SHOWSELALWAYS) ? 1 : 0);
  std::printf("exstyle 0x%08lx\n", static_cast<unsigned long>(extended));
  std::printf("checkboxes %d\n", (extended & LVS_EX_CHECKBOXES) ? 1 : 0);
  std::printf("fullrowselect %d\n", (extended & LVS_EX_FULLROWSELECT) ? 1 : 0);
  std::printf("place %s\n", SizeText(PlaceInParent(list)).c_str());
  RECT client;
  GetClientRect(list, &client);
  std::printf("client-screen %s\n", RectText(ToScreen(list, client)).c_str());

  TRemoteMemory memory(list, BlockSize);
  HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0, "LVM_GETHEADER"));
  const int columns = header ? static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0, "HDM_GETITEMCOUNT")) : 0;
  std::printf("columns %d\n", columns);
  for (int column = 0; column < columns; ++column) {
    LVCOLUMNW request = {};
    request.mask = LVCF_TEXT | LVCF_WIDTH;
    request.pszText = reinterpret_cast<LPWSTR>(memory.At(TextOffset));
    request.cchTextMax = TextChars;
    memory.Write(StructOffset, &request, sizeof request);
    if (!Send(list, LVM_GETCOLUMNW, column, memory.Param(StructOffset), "LVM_GETCOLUMNW"))
      Fail("LVM_GETCOLUMNW failed for column " + std::to_string(column));
    LVCOLUMNW answer;
    memory.Read(StructOffset, &answer, sizeof answer);
    std::vector<wchar_t> text(TextChars);
    memory.Read(TextOffset, text.data(), TextChars * sizeof(wchar_t));
    text.back() = L'\0';
    std::printf("column %d width %d text %s\n", column, answer.cx, Utf8(text.data()).c_str());
  }

  const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0, "LVM_GETITEMCOUNT"));
  std::printf("count %d\n", count);
  for (int item = 0; item < count; ++item) {
    const UINT state = static_cast<UINT>(
        Send(list, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK | LVIS_SELECTED, "LVM_GETITEMSTATE"));
    RECT bounds = {};
    std::string boundsText = "- - - -";
    std::string checkBox = "- -";
    if (ItemRect(list, memory, item, LVIR_BOUNDS, &bounds)) {
      boundsText = RectText(ToScreen(list, bounds));
      POINT center;
      if (CheckBoxCenter(list, memory, item, bounds, &center)) {
        MapWindowPoints(list, HWND_DESKTOP, &center, 1);
        checkBox = std::to_string(center.x) + " " + std::to_string(center.y);
      }
    }
    std::string subItems;
    for (int column = 1; column < columns; ++column) subItems += "\t" + ItemText(list, memory, item, column);
    std::printf("item %d check %s selected %d bounds %s checkbox %s text %s%s\n", item, CheckText(state),
                (state & LVIS_SELECTED) ? 1 : 0, boundsText.c_str(), checkBox.c_str(),
                ItemText(list, memory, item, 0).c_str(), subItems.c_str());
  }
  return 0;
}

// Only the check marks, for polling after a click: one line with every
// row's state in order, cheap enough to ask for again and again.
int CommandChecks(HWND window) {
  HWND list = FindListView(window);
  const DWORD extended = static_cast<DWORD>(Send(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0, "LVM_GETEXTENDEDLISTVIEWSTYLE"));
  const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0, "LVM_GETITEMCOUNT"));
  std::string states;
  for (int item = 0; item < count; ++item)
    states += std::string(" ") +
              CheckText(static_cast<UINT>(Send(list, LVM_GETITEMSTATE, item, LVIS_STATEIMAGEMASK, "LVM_GETITEMSTATE")));
  std::printf("checkboxes %d\n", (extended & LVS_EX_CHECKBOXES) ? 1 : 0);
  std::printf("checks%s\n", states.c_str());
  return 0;
}

struct TCursorShape {
  const char* Name;
  LPCSTR Id;
};
const TCursorShape CursorShapes[] = {{"no", IDC_NO}, {"arrow", IDC_ARROW}};

// The pointer as the system has it now (GetCursorInfo: the shape set by
// whichever thread has the input) and which of the system's cursors, as this
// process loads them, its handle is. Windows shares a system cursor's handle
// among all processes, so there the match names the shape; Wine gives each
// process handles of its own, so there it is "none" whatever the shape, and
// the X server's cursor (x_cursor.py) tells the shapes apart instead.
void PrintCursor() {
  CURSORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) Fail("GetCursorInfo failed: error " + std::to_string(GetLastError()));
  const char* match = "none";
  for (const TCursorShape& shape : CursorShapes)
    if (info.hCursor && info.hCursor == LoadCursorA(nullptr, shape.Id)) match = shape.Name;
  std::printf("pointer %ld %ld\n", info.ptScreenPos.x, info.ptScreenPos.y);
  std::printf("cursor %s showing %d matches %s\n", Hex(reinterpret_cast<UINT_PTR>(info.hCursor)).c_str(),
              (info.flags & CURSOR_SHOWING) ? 1 : 0, match);
}

int CommandCursor() {
  PrintCursor();
  return 0;
}

// Everything a drag shows, from one look, for polling while the button is
// held: the list view's drop marks, the pointer, and the drag image: every
// visible top-level window of <hwnd>'s process that is a see-through
// (layered) popup.
int CommandDrag(HWND window) {
  HWND list = FindListView(window);
  const int count = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0, "LVM_GETITEMCOUNT"));
  std::string drops;
  for (int item = 0; item < count; ++item)
    drops += (Send(list, LVM_GETITEMSTATE, item, LVIS_DROPHILITED, "LVM_GETITEMSTATE") & LVIS_DROPHILITED) ? " 1" : " 0";
  std::printf("drophilited%s\n", drops.c_str());
  PrintCursor();
  const DWORD pid = ProcessOf(window);
  int images = 0;
  std::string lines;
  for (HWND top : TopLevelWindows()) {
    if (ProcessOf(top) != pid || !IsWindowVisible(top)) continue;
    if (!(GetWindowLongW(top, GWL_STYLE) & WS_POPUP) || !(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_LAYERED)) continue;
    RECT rect;
    GetWindowRect(top, &rect);
    lines += "image " + HandleText(top) + " class " + ClassField(top) + " place " + SizeText(rect) + "\n";
    ++images;
  }
  std::printf("images %d\n%s", images, lines.c_str());
  return 0;
}

// A window of the probe's own around a screen point, showing one of the
// system's cursors (its class cursor, LoadCursor(nullptr, IDC_...)) until the
// pointer, having been over it, leaves it, or <ms> pass: what the X server
// shows meanwhile is that cursor's picture, to compare the program's pointer
// with.
int CommandShowCursor(const char* name, const char* xText, const char* yText, DWORD timeoutMs) {
  const TCursorShape* shape = nullptr;
  for (const TCursorShape& known : CursorShapes)
    if (std::strcmp(known.Name, name) == 0) shape = &known;
  if (!shape) Fail(std::string("no cursor named ") + name + " (no, arrow)");
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, shape->Id);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"probe.cursor";
  if (!windowClass.hCursor || !RegisterClassExW(&windowClass)) Fail("cannot register the cursor window's class");
  constexpr int Half = 32;
  HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"probe cursor",
                                WS_POPUP | WS_VISIBLE, std::atoi(xText) - Half, std::atoi(yText) - Half, 2 * Half,
                                2 * Half, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) Fail("cannot make the cursor window: error " + std::to_string(GetLastError()));
  std::printf("hwnd %s\n", HandleText(window).c_str());
  std::fflush(stdout);
  bool entered = false;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, PollIntervalMs, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    POINT pointer;
    RECT rect;
    GetCursorPos(&pointer);
    GetWindowRect(window, &rect);
    const bool inside = PtInRect(&rect, pointer) != FALSE;
    if (entered && !inside) break;
    entered = entered || inside;
  }
  // The window goes with the process: under Wine on a display without a
  // window manager, DestroyWindow of a top-level window waits two seconds.
  return 0;
}

// The window a click at a screen point would reach, so a test can tell a
// click that missed its control from a control that ignored it.
int CommandAt(const char* xText, const char* yText) {
  POINT point = {std::atol(xText), std::atol(yText)};
  HWND window = WindowFromPoint(point);
  if (!window) Fail("no window at " + std::to_string(point.x) + "," + std::to_string(point.y));
  std::printf("at %s class %s top %s text %s\n", HandleText(window).c_str(), ClassField(window).c_str(),
              HandleText(GetAncestor(window, GA_ROOT)).c_str(), TextOf(window).c_str());
  return 0;
}

int CommandFocus(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
    Fail("GetGUIThreadInfo failed: error " + std::to_string(GetLastError()));
  auto describe = [](HWND w) {
    return w ? HandleText(w) + " " + ClassField(w) : std::string("0x0 -");
  };
  std::printf("active %s\n", describe(info.hwndActive).c_str());
  std::printf("foreground %s\n", describe(GetForegroundWindow()).c_str());
  std::printf("focus %s %s\n", describe(info.hwndFocus).c_str(), info.hwndFocus ? TextOf(info.hwndFocus).c_str() : "");
  return 0;
}

// Posts WM_CLOSE and, given a time, waits that long at most for the window
// to be destroyed.
int CommandClose(HWND window, const char* timeoutText) {
  if (!PostMessageW(window, WM_CLOSE, 0, 0)) Fail("cannot post WM_CLOSE to " + HandleText(window));
  if (!timeoutText) {
    std::printf("closing %s\n", HandleText(window).c_str());
    return 0;
  }
  const DWORD timeoutMs = ParseMilliseconds(timeoutText);
  const DWORD start = GetTickCount();
  while (IsWindow(window)) {
    if (GetTickCount() - start >= timeoutMs)
      Fail("window " + HandleText(window) + " still there " + std::to_string(timeoutMs) + " ms after WM_CLOSE");
    Sleep(PollIntervalMs);
  }
  std::printf("closed %s\n", HandleText(window).c_str());
  return 0;
}

int Usage() {
  std::fputs(
      "usage: probe dpi | font <face> <height> | windows\n"
      "       | wait-window <class|-> <title|-> <ms> | window <hwnd> | children <hwnd>\n"
      "       | button <hwnd> <caption> | listview <hwnd> | checks <hwnd> | cursor | drag <hwnd>\n"
      "       | show-cursor <no|arrow> <x> <y> <ms> | at <x> <y> | focus <hwnd> | close <hwnd> [<ms>]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines for a shell: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Physical pixels, the ones X input lands on, whatever the target declares.
  SetProcessDPIAware();

  // Arguments as the system has them, in UTF-8, so captions outside ASCII compare.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> storage;
  for (int i = 0; i < count; ++i) storage.push_back(Utf8(wide[i]));
  LocalFree(wide);
  std::vector<const char*> args;
  for (const auto& arg : storage) args.push_back(arg.c_str());
  (void)argc;
  (void)argv;
  if (args.size() < 2) return Usage();
  const std::string command = args[1];
  const size_t extra = args.size() - 2;
  if (command == "dpi" && extra == 0) return CommandDpi();
  if (command == "font" && extra == 2) return CommandFont(args[2], args[3]);
  if (command == "windows" && extra == 0) return CommandWindows();
  if (command == "wait-window" && extra == 3) return CommandWaitWindow(args[2], args[3], ParseMilliseconds(args[4]));
  if (command == "window" && extra == 1) return CommandWindow(ParseHandle(args[2]));
  if (command == "children" && extra == 1) return CommandChildren(ParseHandle(args[2]));
  if (command == "button" && extra == 2) return CommandButton(ParseHandle(args[2]), args[3]);
  if (command == "listview" && extra == 1) return CommandListView(ParseHandle(args[2]));
  if (command == "checks" && extra == 1) return CommandChecks(ParseHandle(args[2]));
  if (command == "cursor" && extra == 0) return CommandCursor();
  if (command == "drag" && extra == 1) return CommandDrag(ParseHandle(args[2]));
  if (command == "show-cursor" && extra == 4)
    return CommandShowCursor(args[2], args[3], args[4], ParseMilliseconds(args[5]));
  if (command == "at" && extra == 2) return CommandAt(args[2], args[3]);
  if (command == "focus" && extra == 1) return CommandFocus(ParseHandle(args[2]));
  if (command == "close" && (extra == 1 || extra == 2))
    return CommandClose(ParseHandle(args[2]), extra == 2 ? args[3] : nullptr);
  return Usage();
}

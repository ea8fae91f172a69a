#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crashreport/clipboard_keeper.h"
#include "crashreport/crash_box_message_p.h"

namespace crashreport {
namespace {

// The most text a keeper takes; a report is far smaller.
constexpr std::size_t kMaxKeptBytes = 64u << 20;

bool ClipboardDiesWithItsOwner() {
  QString platform = QGuiApplication::platformName();
  return platform == "xcb" || platform.startsWith("wayland");
}

// Whether a clipboard manager owns the CLIPBOARD_MANAGER selection: Qt then
// hands the clipboard to it when the application ends (SAVE_TARGETS).
bool ClipboardManagerRuns() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const char name[] = "CLIPBOARD_MANAGER";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
  bool runs = false;
  if (atom && atom->atom != XCB_NONE) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
  }
  std::free(atom);
  return runs;
}

}  // namespace

bool HandOnClipboard(const std::string& boxPath, const std::string& argv0) {
  if (!qGuiApp || !ClipboardDiesWithItsOwner()) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->ownsClipboard()) return false;
  QString text = clipboard->text();
  if (text.isEmpty()) return false;
  return detail::StartClipboardKeeper(boxPath, argv0, text.toStdString());
}

int KeepClipboard(int fd) {
  // A process of its own: not ended with the program's session or group,
  // holding nothing of the program's.
  ::setsid();
  [[maybe_unused]] int ignored = ::chdir("/");
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0 && text.size() + static_cast<std::size_t>(n) <= kMaxKeptBytes)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      break;
    else if (n > 0 || errno != EINTR)
      return 1;
  }
  ::close(fd);
  if (text.empty() || !ClipboardDiesWithItsOwner()) return 0;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QString::fromStdString(text));
  if (!clipboard->ownsClipboard()) return 1;
  // Ending now hands the text to the manager.
  if (ClipboardManagerRuns()) return 0;
  QTimer::singleShot(kKeepClipboardMs, qGuiApp, &QCoreApplication::quit);
  QObject::connect(clipboard, &QClipboard::changed, qGuiApp, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  return QGuiApplication::exec() == 0 ? 0 : 1;
}

}  // namespace crashreport

// HtmlHelpA: finds the help file, picks or makes its viewer window, and
// passes the command on.
#include "htmlhelp/htmlhelp.h"

#include <QApplication>
#include <QPointer>
#include <map>
#include <string>

#include "viewer_registry_p.h"
#include "viewer_window_p.h"

#ifndef QUORVIK_HELP_INSTALL_DIR
#define QUORVIK_HELP_INSTALL_DIR ""
#endif

namespace htmlhelp {
namespace {

// Keyed by the found path (so "Quorvik.chm" and "./Quorvik.chm" share a
// window), or by the name as given while it is not found. Both are bytes:
// two folders whose names differ only in bytes that are not UTF-8 are two
// folders.
std::map<std::string, QPointer<HelpViewerWindow>>& windows() {
  static std::map<std::string, QPointer<HelpViewerWindow>> map;
  return map;
}

const std::string& keyFor(const std::string& name, const std::string& found) {
  return found.empty() ? name : found;
}

struct Request {
  std::string name;   // file part
  std::string topic;  // part after "::", if any
};

// "book.chm::/topic.htm>window" -> file "book.chm", topic "/topic.htm". Split
// as bytes: the file part may be a path whose folders are not UTF-8.
Request splitFileArgument(const char* file) {
  std::string text = file;
  if (std::size_t gt = text.find('>'); gt != std::string::npos) text.resize(gt);  // a window type
  Request r;
  if (std::size_t sep = text.find("::"); sep != std::string::npos) {
    r.topic = text.substr(sep + 2);
    text.resize(sep);
  }
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  std::size_t begin = 0, end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  r.name = text.substr(begin, end - begin);
  return r;
}

HelpViewerWindow* windowFor(const std::string& name, QWidget* owner) {
  const std::string found = findHelpFile(name, QUORVIK_HELP_INSTALL_DIR);
  QPointer<HelpViewerWindow>& slot = windows()[keyFor(name, found)];
  if (!slot) {
    slot = new HelpViewerWindow(QString::fromLocal8Bit(name.c_str()), found, owner);
  } else {
    slot->setPath(found);
    if (owner && slot->parentWidget() != owner) slot->setParent(owner, Qt::Window);
  }
  return slot;
}

void closeAll() {
  // Taken out first: closing deletes windows, and their QPointers clear.
  auto all = std::move(windows());
  windows().clear();
  for (auto& [key, w] : all)
    if (w) w->close();  // WA_DeleteOnClose frees it
}

}  // namespace

HelpViewerWindow* viewerWindowForFile(const char* file) {
  if (!file) return nullptr;
  const std::string name = splitFileArgument(file).name;
  const std::string found = findHelpFile(name, QUORVIK_HELP_INSTALL_DIR);
  auto it = windows().find(keyFor(name, found));
  return it == windows().end() ? nullptr : it->second.data();
}

QList<HelpViewerWindow*> viewerWindows() {
  QList<HelpViewerWindow*> out;
  for (const auto& [key, w] : windows())
    if (w) out.append(w.data());
  return out;
}

}  // namespace htmlhelp

extern "C" HWND HtmlHelpA(HWND owner, const char* file, unsigned int command, std::uintptr_t data) {
  using namespace htmlhelp;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return 0;
  if (command == HH_CLOSE_ALL) {
    closeAll();
    return 0;
  }
  if (command != HH_DISPLAY_TOPIC && command != HH_DISPLAY_TOC && command != HH_DISPLAY_INDEX &&
      command != HH_HELP_CONTEXT)
    return 0;
  if (file == nullptr || *file == '\0') return 0;

  try {
    const Request request = splitFileArgument(file);
    QWidget* owner_widget = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
    HelpViewerWindow* window = windowFor(request.name, owner_widget ? owner_widget->window() : nullptr);
    bool shown = false;
    switch (command) {
      case HH_DISPLAY_TOPIC:
        if (data != 0)
          shown = window->showTopic(reinterpret_cast<const char*>(data));
        else if (!request.topic.empty())
          shown = window->showTopic(request.topic);
        else
          shown = window->showDefaultTopic();
        break;
      case HH_HELP_CONTEXT:
        // The context number travels in a pointer-sized value; only its low
        // 32 bits are a context number.
        shown = window->showContext(static_cast<std::uint32_t>(data));
        break;
      case HH_DISPLAY_TOC:
        shown = window->showContents();
        break;
      case HH_DISPLAY_INDEX:
        shown =
            window->showIndex(data ? QString::fromLocal8Bit(reinterpret_cast<const char*>(data)) : QString());
        break;
    }
    return shown ? static_cast<HWND>(window->winId()) : 0;
  } catch (...) {
    return 0;  // a C entry point: nothing may escape into the caller
  }
}

// quorvik-crashbox: shows the exception box for a crash that the crash helper
// reports. The helper starts it as soon as it knows which program crashed,
//
//   quorvik-crashbox --fd <pipe> --app <application name>
//
// so that Qt, the display connection and the fonts come up while the helper
// still reads the crashed process. Then it waits for the helper's message on
// the pipe (crash_box_message_p.h) and shows the box with continuing
// disabled (exception_box.h: ShowCrashBox). When the pipe closes without a
// whole message (the helper failed), no box is shown.
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_box_message_p.h"
#include "crashreport/exception_box.h"
#include "crashreport/reporter.h"
#include "crashreport/settings.h"

namespace {

using namespace crashreport;

std::string ReadAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  int fd = -1;
  std::string appName = "Quorvik";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--fd") == 0)
      fd = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--app") == 0)
      appName = argv[i + 1];
  }
  if (fd < 0) {
    std::fprintf(stderr, "usage: %s --fd <pipe> --app <application name>\n", argv[0]);
    return 2;
  }
  std::string error;
  std::optional<TCrashSettings> settings = ReadEmbeddedSettings(&error);
  if (!settings) {
    std::fprintf(stderr, "quorvik-crashbox: %s\n", error.c_str());
    return 1;
  }

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  // Load the fonts and the box's icon now, while the helper works: the
  // first text measured reads the font configuration, the largest part of
  // bringing the box up, and the first icon looks through the icon theme.
  {
    QPushButton probe(QString::fromStdString(appName));
    probe.ensurePolished();
    (void)probe.sizeHint();
    (void)probe.style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32);
  }

  std::optional<detail::TCrashBoxMessage> message = detail::DecodeCrashBoxMessage(ReadAll(fd));
  ::close(fd);
  if (!message) return 1;
  ShowCrashBox(*settings, appName, *message);
  return 0;
}

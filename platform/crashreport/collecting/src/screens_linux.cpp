// The screens of the hardware section, through libxcb. Everything that talks
// to the display runs in a forked child: an X server that accepts the
// connection and then never answers stalls every xcb call, so the child is
// killed after kScreenQueryMs and the report goes on without the screens.
// A child is also where a damaged reply may crash without taking the crash
// helper along.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreport/fd_io_p.h"
#include "crashreport/system_info.h"
#include "system_info_p.h"

namespace crashreport::detail {
namespace {

std::string AtomName(xcb_connection_t* c, xcb_atom_t atom) {
  xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
  if (!reply) return "?";
  std::string name(xcb_get_atom_name_name(reply),
                   static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
  std::free(reply);
  return Printable(name);
}

// "217x163 mm, 120 dpi": the density across, pixels per inch.
std::string PhysicalSize(int width, int widthMm, int heightMm) {
  if (widthMm <= 0 || heightMm <= 0) return "no physical size";
  char text[96];
  std::snprintf(text, sizeof text, "%dx%d mm, %ld dpi", widthMm, heightMm,
                std::lround(width / (widthMm / 25.4)));
  return text;
}

bool HasRandr15(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_randr_id);
  if (!extension || !extension->present) return false;
  xcb_randr_query_version_reply_t* version =
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
  bool ok =
      version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
  std::free(version);
  return ok;
}

// Whether the monitor's first output knows its physical size. For an output
// that does not (a virtual or projector output, Xvfb's), the server makes
// the monitor's millimetres up from 96 dpi (xserver's rrmonitor.c), which
// would be no measurement; a client-defined monitor without outputs carries
// the size its client gave.
bool OutputHasPhysicalSize(xcb_connection_t* c, xcb_randr_monitor_info_t* monitor) {
  if (xcb_randr_monitor_info_outputs_length(monitor) == 0) return true;
  xcb_randr_output_t output = xcb_randr_monitor_info_outputs(monitor)[0];
  xcb_randr_get_output_info_reply_t* info =
      xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
  bool known = info && info->mm_width > 0 && info->mm_height > 0;
  std::free(info);
  return known;
}

// " monitor DP-1: 1920x1080 pixels at +0+0, 527x296 mm, 93 dpi, primary".
std::string MonitorLines(xcb_connection_t* c, xcb_window_t root, const std::string& screenTag) {
  xcb_randr_get_monitors_reply_t* reply =
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
  if (!reply) return {};
  std::string out;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
    xcb_randr_monitor_info_t* m = it.data;
    char size[96];
    std::snprintf(size, sizeof size, "%dx%d pixels at %+d%+d, ", m->width, m->height, m->x, m->y);
    bool physical = OutputHasPhysicalSize(c, m);
    out += " monitor " + AtomName(c, m->name) + screenTag + ": " + size +
           PhysicalSize(m->width, physical ? static_cast<int>(m->width_in_millimeters) : 0,
                        physical ? static_cast<int>(m->height_in_millimeters) : 0) +
           (m->primary ? ", primary" : "") + "\n";
  }
  std::free(reply);
  return out;
}

// Xft.dpi in the resource database (the first root window's
// RESOURCE_MANAGER property, as xrdb stores it): the density that toolkits
// lay out for.
std::string LogicalDensityLine(xcb_connection_t* c, xcb_window_t root) {
  constexpr std::uint32_t kChunk = 16384;  // in 32-bit units, as the request counts
  std::string resources;
  for (std::uint32_t offset = 0; resources.size() < (1u << 20);) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, offset, kChunk), nullptr);
    if (!reply) break;
    bool text = reply->format == 8;
    bool more = text && reply->bytes_after > 0;
    if (text)
      resources.append(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    if (!more) break;
    offset += kChunk;
  }
  std::string value;
  ForEachLine(resources, [&value](std::string_view line) {
    line = Trim(line);
    if (!value.empty() || !line.starts_with("Xft.dpi")) return;
    line = Trim(line.substr(7));
    if (line.starts_with(':')) value = Trim(line.substr(1));
  });
  if (value.empty()) return " logical density: not set (no Xft.dpi in the resource database)\n";
  char* end = nullptr;
  double dpi = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || *end != '\0' || !(dpi > 0 && dpi < 100000))
    return " logical density: none (Xft.dpi is " + Printable(value) + ")\n";
  return " logical density: " + std::to_string(std::lround(dpi)) + " dpi (Xft.dpi)\n";
}

// Every X screen of the display (its size as the core protocol states it),
// its RandR monitors, and the logical density.
std::string DisplayLines(const std::string& display) {
  int preferred = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &preferred);
  if (int error = xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return " screens: cannot connect to display " + Printable(display) +
           (error == XCB_CONN_CLOSED_PARSE_ERR        ? " (not a display name)"
            : error == XCB_CONN_CLOSED_INVALID_SCREEN ? " (no such screen)"
                                                      : "") +
           "\n";
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  const bool randr = HasRandr15(c);
  const bool several = xcb_setup_roots_length(setup) > 1;
  std::string out;
  xcb_window_t firstRoot = 0;
  int n = 0;
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), ++n) {
    const xcb_screen_t* s = it.data;
    if (n == 0) firstRoot = s->root;
    char size[64];
    std::snprintf(size, sizeof size, "%dx%d pixels, ", s->width_in_pixels, s->height_in_pixels);
    out += " X screen " + std::to_string(n) + ": " + size +
           PhysicalSize(s->width_in_pixels, s->width_in_millimeters, s->height_in_millimeters) + "\n";
    if (randr) out += MonitorLines(c, s->root, several ? " (X screen " + std::to_string(n) + ")" : "");
  }
  if (n == 0) out += " screens: none on display " + Printable(display) + "\n";
  if (firstRoot) out += LogicalDensityLine(c, firstRoot);
  if (xcb_connection_has_error(c))
    out += " screens: display " + Printable(display) + " closed the connection\n";
  xcb_disconnect(c);
  return out;
}

std::string Bound() {
  return kScreenQueryMs % 1000 == 0 ? std::to_string(kScreenQueryMs / 1000) + " s"
                                    : std::to_string(kScreenQueryMs) + " ms";
}

std::string QueryScreens(const std::string& display) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return " screens: not read (no pipe: " + std::string(std::strerror(errno)) + ")\n";
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return " screens: not read (cannot fork: " + std::string(std::strerror(error)) + ")\n";
  }
  if (child == 0) {
    ::close(fds[0]);
    // Never outlive the helper, and end by itself should the kill not come.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(10);
    // libxcb writes a refusing server's reason to stderr, which is the helper's.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    std::string lines = DisplayLines(display);
    ::_exit(WriteAll(fds[1], lines) ? 0 : 1);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScreenQueryMs);
  std::string lines;
  bool ended = false;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    lines.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The child closes its end of the pipe only by ending, so after the end
  // of the pipe the wait is short; otherwise it is killed first.
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended)
    return " screens: the display " + Printable(display) + " did not answer within " + Bound() + "\n";
  // The child writes its lines at once when it is done; none means it failed.
  if (lines.empty() || lines.back() != '\n')
    return " screens: the query of display " + Printable(display) + " failed\n";
  return lines;
}

}  // namespace

std::string ScreenLines() {
  // The helper runs in the program's environment: DISPLAY and
  // WAYLAND_DISPLAY name the session whose screens the user sees it on.
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return QueryScreens(display);
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    return " screens: not read in a Wayland session without X (WAYLAND_DISPLAY is " + Printable(wayland) +
           ", DISPLAY is not set)\n";
  return " screens: no X display (DISPLAY is not set)\n";
}

}  // namespace crashreport::detail

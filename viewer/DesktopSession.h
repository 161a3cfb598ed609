#pragma once

#include <string>

namespace ftok {

/// Why the viewer cannot open its window here, ending in a line break, or an
/// empty text when it can as far as the environment tells. It cannot when the
/// Qt platform in use needs a desktop session (the X11 and Wayland ones, and
/// Qt's default) and neither DISPLAY nor WAYLAND_DISPLAY names one, as over
/// SSH. A platform that needs no display, chosen with `-platform` or
/// QT_QPA_PLATFORM (offscreen, vnc, linuxfb, ...), is left alone.
std::string MissingDesktop(int argc, const char* const argv[]);

/// While one exists, a fatal message from Qt, which is what Qt gives when it
/// cannot reach the display it was told to use, ends the process with status 1
/// and a hint at the command-line tool, instead of Qt's abort and core dump.
/// Meant to surround the construction of the application object.
class DesktopStartGuard {
 public:
  explicit DesktopStartGuard(const char* argv0);
  ~DesktopStartGuard();
  DesktopStartGuard(const DesktopStartGuard&) = delete;
  DesktopStartGuard& operator=(const DesktopStartGuard&) = delete;
};

}  // namespace ftok

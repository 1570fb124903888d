// The installer's GUI session around the window: can a display be opened, and the event loop.
#pragma once

#include "base/result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace orvessa {

class TamrelLauncherWindow;

// Succeeds when a display may be reachable, else fails with why no window can be shown here. On
// X11/Wayland systems a session needs QT_QPA_PLATFORM, a platform argument, DISPLAY or WAYLAND_DISPLAY.
Status check_display_reachable(const QStringList& arguments, const QProcessEnvironment& environment);

// While alive, a fatal message from Qt (a platform plugin that cannot open its display) ends the
// process with an error line and status 1 instead of an abort and a core dump. Qt's
// warnings meanwhile are held back (the first one names the reason) and stay off standard error.
class PlatformFailureGuard {
public:
    PlatformFailureGuard();
    ~PlatformFailureGuard();
    PlatformFailureGuard(const PlatformFailureGuard&) = delete;
    PlatformFailureGuard& operator=(const PlatformFailureGuard&) = delete;
};

// Shows `window`, runs the event loop and returns its status. When a worker is still running at
// that point (the window was closed during a transfer or an extraction), the process ends here
// with that status, at once and without running destructors.
int run_installer_window(TamrelLauncherWindow& window);

} // namespace orvessa

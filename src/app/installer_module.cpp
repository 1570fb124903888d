// The installer's one entry point: the Qt application object, its icon, the window, the loop.
#include "base/console_log.h"
#include "base/layout.h"
#include "startup/command_line.h"
#include "startup/installer_entry.h"
#include "startup/startup_texts.h"
#include "window/installer_session.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QIcon>

#include <optional>

extern "C" int orvessa_run_installer(int argc, char** argv, bool is_update) {
    using namespace orvessa;
    // Where Qt is static the module's Qt is not start-up's, and has its own message handler.
    silence_qt_messages();

    const Status display =
        check_display_reachable(command_line_arguments(argc, argv), QProcessEnvironment::systemEnvironment());
    if (!display) {
        log_error(startup_text::installer_window_failed(display.failure().message));
        return 1;
    }

    // QApplication keeps a reference to argc for its whole life.
    static int app_argc = argc;
    std::optional<QApplication> app;
    {
        const PlatformFailureGuard guard;
        app.emplace(app_argc, argv);
    }

    // The application's icon prefers the PNG; the window later prefers the ICO.
    const QString icon = find_icon(installation_layout(), {ICON_PNG, ICON_ICO});
    if (!icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));

    TamrelLauncherWindow window(is_update);
    return run_installer_window(window);
}

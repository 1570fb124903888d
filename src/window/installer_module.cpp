// The installer's one entry point: the Qt application object, its icon, the window, the loop.
#include "startup/command_line.h"
#include "startup/console_log.h"
#include "startup/installer_entry.h"
#include "startup/layout.h"
#include "window/installer_session.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <optional>

extern "C" int orvessa_run_installer(int argc, char** argv, bool is_update) {
    using namespace orvessa;

    if (const auto reason = missing_display_reason(command_line_arguments(argc, argv),
                                                   QProcessEnvironment::systemEnvironment())) {
        log_line(
            QStringLiteral("[LAUNCHER ERROR] No se pudo abrir la ventana del instalador: %1").arg(*reason));
        return 1;
    }

    // QApplication keeps a reference to argc for its whole life.
    static int app_argc = argc;
    std::optional<QApplication> app;
    {
        const PlatformFailureGuard guard;
        app.emplace(app_argc, argv);
    }

    // Start-up prefers the PNG; the window later prefers the ICO.
    const QDir resources(installation_layout().RESOURCE_DIR);
    QString icon = resources.filePath(QStringLiteral("icon.png"));
    if (!QFileInfo::exists(icon))
        icon = resources.filePath(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    TamrelLauncherWindow window(is_update);
    return run_installer_window(window);
}

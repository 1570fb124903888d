// The installer's one entry point: the Qt application object, its icon, the window, the loop.
#include "startup/installer_entry.h"
#include "startup/layout.h"
#include "window/launcher_window.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

extern "C" int orvessa_run_installer(int argc, char** argv, bool is_update) {
    using namespace orvessa;
    // QApplication keeps a reference to argc for its whole life.
    static int app_argc = argc;
    QApplication app(app_argc, argv);

    // Start-up prefers the PNG; the window later prefers the ICO.
    const QDir resources(installation_layout().RESOURCE_DIR);
    QString icon = resources.filePath(QStringLiteral("icon.png"));
    if (!QFileInfo::exists(icon))
        icon = resources.filePath(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));

    TamrelLauncherWindow window(is_update);
    window.show();
    return QApplication::exec();
}

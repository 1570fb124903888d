// Shared-library builds: the installer module is mapped only when the launcher has to install, so
// the everyday start never loads Gui, Widgets, libcurl or the compression libraries.
#include "orvessa/build_config.h"
#include "startup/console_log.h"
#include "startup/installer_entry.h"
#include "startup/layout.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace orvessa {

namespace {

QString module_file_name() {
#ifdef Q_OS_WIN
    return QStringLiteral("orvessa_installer.dll");
#else
    return QStringLiteral("orvessa_installer.so");
#endif
}

} // namespace

int run_installer(int argc, char** argv, bool is_update) {
    const QStringList candidates{
        QDir(installation_layout().APP_DIR).filePath(module_file_name()),
        QDir(QString::fromUtf8(build::INSTALLER_MODULE_BUILD_DIR)).filePath(module_file_name()),
    };
    QString errors;
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: the Qt application it creates lives until the process ends.
        auto* library = new QLibrary(path);
        auto entry = reinterpret_cast<orvessa_run_installer_fn>(library->resolve(INSTALLER_ENTRY_SYMBOL));
        if (entry)
            return entry(argc, argv, is_update);
        errors = library->errorString();
        delete library;
        break;
    }
    if (errors.isEmpty())
        errors = QStringLiteral("no se encontró %1").arg(module_file_name());
    log_error(QStringLiteral("No se pudo cargar el instalador: %1").arg(errors));
    return 1;
}

} // namespace orvessa

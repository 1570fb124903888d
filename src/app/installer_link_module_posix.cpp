// Shared-library builds: the installer module is mapped only when the launcher has to install, so
// the everyday start never loads Gui, Widgets, libcurl or the compression libraries.
#include "base/console_log.h"
#include "base/layout.h"
#include "startup/installer_entry.h"
#include "startup/startup_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace orvessa {

int run_installer(int argc, char** argv, bool is_update) {
    // Only beside the launcher: code is never loaded from a place the installation does not own.
    const QString path =
        QDir(installation_layout().APP_DIR).filePath(QString::fromLatin1(INSTALLER_MODULE_FILE));
    if (!QFileInfo::exists(path)) {
        log_error(startup_text::installer_module_missing(path));
        return 1;
    }
    // Never unloaded: the Qt application it creates lives until the process ends.
    auto* library = new QLibrary(path);
    auto entry = reinterpret_cast<orvessa_run_installer_fn>(library->resolve(INSTALLER_ENTRY_SYMBOL));
    if (!entry) {
        log_error(startup_text::installer_module_failed(library->errorString()));
        delete library;
        return 1;
    }
    return entry(argc, argv, is_update);
}

} // namespace orvessa

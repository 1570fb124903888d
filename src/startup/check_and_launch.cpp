#include "startup/check_and_launch.h"

#include "orvessa/build_config.h"
#include "startup/app_identity.h"
#include "startup/command_line.h"
#include "startup/console_log.h"
#include "startup/installer_entry.h"
#include "startup/layout.h"
#include "startup/main_application.h"
#include "startup/runtime_wipe.h"
#include "startup/update_flags.h"

#include <QFileInfo>
#include <QLockFile>
#include <QThread>
#include <QtGlobal>

namespace orvessa {

namespace {

void pause_ms(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

// The console log is the launcher's only output and standard error stays silent, so Qt's own
// diagnostics (platform and path warnings) are dropped outside development builds.
void silence_qt_messages() {
    if (!build::DEV_BUILD)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

} // namespace

int check_and_launch(int argc, char** argv) {
    silence_qt_messages();
    const bool is_update = is_update_requested(command_line_arguments(argc, argv));
    log_line(QString(60, u'='));
    log_line(QStringLiteral("⭐ [LAUNCHER] Iniciando Orvessa Launcher (Modo Actualización: %1)...")
                 .arg(log_bool(is_update)));

    const InstallLayout& layout = installation_layout();
    if (!layout.is_valid()) {
        log_error(QStringLiteral("No se pudo determinar la carpeta del launcher."));
        return 1;
    }
    const QString main_exe = find_main_executable(layout);

    if (!is_update && QFileInfo(layout.INTERNAL_DIR).isDir() && QFileInfo(main_exe).isFile()) {
        log_line(
            QStringLiteral("✅ [LAUNCHER] Motor _runtime detectado (%1). Iniciando app...").arg(main_exe));
        const Outcome started = start_main_application(main_exe, layout);
        if (!started.ok) {
            log_error(QStringLiteral("No se pudo iniciar la app principal (%1): %2")
                          .arg(main_exe, started.message));
            return 1;
        }
        return 0;
    }

    // One installer per APP_DIR: a second launcher must not download, extract or wipe alongside
    // the first. The lock lives until the process ends. Age never makes it stale (a download may
    // run for hours); a crashed holder's lock is, because its process is gone, and is taken over.
    QLockFile installer_lock(layout.LOCK_PATH);
    installer_lock.setStaleLockTime(0);
    if (!installer_lock.tryLock(0) && installer_lock.error() == QLockFile::LockFailedError) {
        log_line(QStringLiteral(
            "⚠️ [LAUNCHER] Ya hay una instalación de Orvessa en curso en esta carpeta. Saliendo."));
        return 0;
    }

    if (is_update) {
        log_line(QStringLiteral("🔄 [LAUNCHER] Modo de actualización detectado. Preparando componentes..."));
        pause_ms(1500);
        if (QFileInfo::exists(layout.INTERNAL_DIR)) {
            // An update of a running app would leave a gutted runtime that still starts: the
            // installation stays as it is, and the user is told to close the app first.
            const Outcome wiped = empty_runtime_directory(layout.INTERNAL_DIR, pause_ms);
            if (!wiped.ok) {
                log_error(wiped.message);
                return 1;
            }
        }
    }

    log_line(QStringLiteral("⚠️ [LAUNCHER] Abriendo asistente GUI de descarga/actualización..."));
    set_application_identity();
    return run_installer(argc, argv, is_update);
}

} // namespace orvessa

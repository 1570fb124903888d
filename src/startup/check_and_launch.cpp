#include "startup/check_and_launch.h"

#include "base/console_log.h"
#include "base/layout.h"
#include "startup/app_identity.h"
#include "startup/command_line.h"
#include "startup/installer_entry.h"
#include "startup/main_application.h"
#include "startup/runtime_wipe.h"
#include "startup/startup_texts.h"
#include "startup/update_flags.h"

#include <QFileInfo>
#include <QLockFile>
#include <QThread>

namespace orvessa {

namespace {

void pause_ms(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

// Everyday start: the installed main application, and the launcher ends.
int start_installed(const QString& main_exe, const InstallLayout& layout) {
    log_line(startup_text::runtime_found(main_exe));
    const Status started = start_main_application(main_exe, layout);
    if (!started) {
        log_error(startup_text::main_app_start_failed(main_exe, started.failure().message));
        return 1;
    }
    return 0;
}

// Update mode empties the runtime before the installer runs; false when it must stay as it is.
bool prepare_update(const InstallLayout& layout) {
    log_line(startup_text::UPDATE_REQUESTED);
    pause_ms(1500);
    if (!QFileInfo::exists(layout.INTERNAL_DIR))
        return true;
    // An update of a running app would leave a gutted runtime that still starts: the installation
    // stays as it is, and the user is told to close the app first.
    const Status wiped = empty_runtime_directory(layout.INTERNAL_DIR, pause_ms);
    if (!wiped) {
        log_error(wiped.failure().message);
        return false;
    }
    return true;
}

} // namespace

int check_and_launch(int argc, char** argv) {
    silence_qt_messages();
    const bool is_update = is_update_requested(command_line_arguments(argc, argv));
    log_line(startup_text::RULE);
    log_line(startup_text::starting(log_bool(is_update)));

    const InstallLayout& layout = installation_layout();
    if (!layout.is_valid()) {
        log_error(startup_text::NO_APP_DIR);
        return 1;
    }
    const QString main_exe = find_main_executable(layout);
    if (!is_update && QFileInfo(layout.INTERNAL_DIR).isDir() && QFileInfo(main_exe).isFile())
        return start_installed(main_exe, layout);

    // One installer per APP_DIR: a second launcher must not download, extract or wipe alongside
    // the first. The lock lives until the process ends. Age never makes it stale (a download may
    // run for hours); a crashed holder's lock is, because its process is gone, and is taken over.
    QLockFile installer_lock(layout.LOCK_PATH);
    installer_lock.setStaleLockTime(0);
    if (!installer_lock.tryLock(0) && installer_lock.error() == QLockFile::LockFailedError) {
        log_line(startup_text::INSTALL_IN_PROGRESS);
        return 0;
    }
    if (is_update && !prepare_update(layout))
        return 1;

    log_line(startup_text::OPENING_INSTALLER);
    set_application_identity();
    return run_installer(argc, argv, is_update);
}

} // namespace orvessa

#include "window/installer_session.h"

#include "base/console_log.h"
#include "startup/startup_texts.h"
#include "window/launcher_window.h"
#include "window/window_texts.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orvessa {

namespace {

QtMessageHandler previous_handler = nullptr;
// The first warning while the guard is up: usually the platform plugin's own reason.
QString first_warning;

// Ends the process at once, its log flushed, with no library's exit or detach code run.
[[noreturn]] void end_process_now(int status) {
    std::fflush(stdout);
#ifdef Q_OS_WIN
    // _Exit would still run DLL detach code, while the worker may sit inside Schannel.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::_Exit(status);
}

void fatal_platform_handler(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type != QtFatalMsg) {
        // Held back: shown with the failure, or dropped when the platform came up.
        if (first_warning.isEmpty() && (type == QtWarningMsg || type == QtCriticalMsg))
            first_warning = message;
        return;
    }
    const QString reason = first_warning.isEmpty() ? message : first_warning;
    log_error(startup_text::installer_window_failed(reason.section(u'\n', 0, 0)));
    end_process_now(1);
}

} // namespace

Status check_display_reachable(const QStringList& arguments, const QProcessEnvironment& environment) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(arguments);
    Q_UNUSED(environment);
    return {};
#else
    for (const QString& name :
         {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")}) {
        if (!environment.value(name).isEmpty())
            return {};
    }
    for (const QString& argument : arguments) {
        if (argument == QStringLiteral("-platform") || argument == QStringLiteral("--platform") ||
            argument.startsWith(QStringLiteral("-platform=")) ||
            argument.startsWith(QStringLiteral("--platform=")))
            return {};
    }
    return Failure::other(window_text::NO_DISPLAY);
#endif
}

PlatformFailureGuard::PlatformFailureGuard() {
    previous_handler = qInstallMessageHandler(&fatal_platform_handler);
}

PlatformFailureGuard::~PlatformFailureGuard() {
    qInstallMessageHandler(previous_handler);
    previous_handler = nullptr;
    first_warning.clear();
}

int run_installer_window(TamrelLauncherWindow& window) {
    window.show();
    const int status = QApplication::exec();
    if (window.has_running_worker()) {
        // The worker is inside libcurl, the TLS library or a file write. Returning would tear
        // down Qt and run the libraries' exit handlers under its feet, and destroying its thread
        // object aborts. Its archive and resume record stay on disk as written so far; the next
        // start resumes them.
        end_process_now(status);
    }
    return status;
}

} // namespace orvessa

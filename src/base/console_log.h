// The console log: one UTF-8 line per event on standard output, nothing on standard error.
#pragma once

#include "orvessa/build_config.h"

#include <QString>
#include <QtGlobal>

namespace orvessa {

// Writes `line` and a line feed to standard output, flushed at once. Characters that cannot be
// encoded are replaced; a process without standard output writes nothing; nothing ever fails.
// Safe to call from any thread (each line is one write).
void log_line(const QString& line);

// A failure that ends what the launcher was doing, tagged as an error.
inline void log_error(const QString& message) {
    log_line(QStringLiteral("[LAUNCHER ERROR] ") + message);
}

// A fault the launcher works around, tagged as a warning.
inline void log_warn(const QString& message) {
    log_line(QStringLiteral("[LAUNCHER WARN] ") + message);
}

// The console log is the launcher's only output and standard error stays silent, so Qt's own
// diagnostics (platform and path warnings) are dropped outside development builds. Called by
// start-up and again by the installer module, which holds a Qt of its own where Qt is static.
inline void silence_qt_messages() {
    if (!build::DEV_BUILD)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// A boolean as the log writes it.
inline QString log_bool(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace orvessa

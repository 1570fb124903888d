// The console log: one UTF-8 line per event on standard output, nothing on standard error.
#pragma once

#include <QString>

namespace orvessa {

// Writes `line` and a line feed to standard output, flushed at once. Characters that cannot be
// encoded are replaced; a process without standard output writes nothing; nothing ever fails.
// Safe to call from any thread (each line is one write).
void log_line(const QString& line);

// "[LAUNCHER ERROR] " + message: a failure that ends what the launcher was doing.
inline void log_error(const QString& message) {
    log_line(QStringLiteral("[LAUNCHER ERROR] ") + message);
}

// "[LAUNCHER WARN] " + message: a fault the launcher works around.
inline void log_warn(const QString& message) {
    log_line(QStringLiteral("[LAUNCHER WARN] ") + message);
}

// "True" / "False", as the log writes booleans.
inline QString log_bool(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace orvessa

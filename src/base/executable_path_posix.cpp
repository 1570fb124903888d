/*
 * Takes the running program's path from the kernel's /proc/self/exe link; an empty string means it
 * is unknown.
 */
#include "base/layout.h"

#include <QFile>

#include <climits>
#include <unistd.h>

namespace orvessa {

QString executable_path() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long target without an error, so a full buffer counts as failure.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer))
        return {};
    return QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(length)));
}

} // namespace orvessa

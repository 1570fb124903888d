#include "installer/target_files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

namespace orvessa::target_files {

namespace {

SystemError from_errno(int code) {
    SystemError error;
    error.text = QString::fromLocal8Bit(std::generic_category().message(code));
    // A busy mount point or an executable being written elsewhere may let go in a moment.
    error.transient = code == EBUSY || code == ETXTBSY;
    error.cross_device = code == EXDEV;
    error.exists = code == EEXIST;
    return error;
}

} // namespace

std::optional<SystemError> create_directory_native(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return from_errno(errno);
    return std::nullopt;
}

std::optional<SystemError> rename_native(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return from_errno(errno);
    return std::nullopt;
}

} // namespace orvessa::target_files

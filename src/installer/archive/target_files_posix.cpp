/*
 * Carries out the native file calls with POSIX functions. Paths go through QFile::encodeName, and
 * a failed call hands errno to from_errno, whose flags tell the callers in target_files.cpp
 * whether to wait, copy or try another name. Nothing here waits for a lock.
 */
#include "installer/archive/target_files.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The process's umask takes bits away from this mode, as from the 0666 in create_new_native:
    // with umask 022 the folder gets 0755.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return from_errno(errno);
    return std::nullopt;
}

std::optional<SystemError> rename_native(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return from_errno(errno);
    return std::nullopt;
}

std::optional<SystemError> create_new_native(const QString& path, std::intptr_t& handle) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return from_errno(errno);
    handle = fd;
    return std::nullopt;
}

std::optional<SystemError> write_native(std::intptr_t handle, const char* data, std::size_t length) {
    // write() may take fewer bytes than asked: if it takes 60 of 100, the next round sends the
    // last 40. EINTR means that a signal came before anything was written, so the same bytes are
    // sent again.
    while (length > 0) {
        const ssize_t n = ::write(int(handle), data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return from_errno(errno);
        }
        data += n;
        length -= std::size_t(n);
    }
    return std::nullopt;
}

std::optional<SystemError> close_native(std::intptr_t handle) {
    // Linux releases the descriptor even when close reports an error: never retried.
    if (::close(int(handle)) != 0 && errno != EINTR)
        return from_errno(errno);
    return std::nullopt;
}

} // namespace orvessa::target_files

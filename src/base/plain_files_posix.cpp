#include "base/plain_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvessa {

namespace {

Failure open_failure(const QString& path, int error) {
    return Failure::other(
        QStringLiteral("no se pudo abrir %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// A regular file whose bytes another name shares: written through this name, they would change
// what that other name holds.
bool has_other_names(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink > 1;
}

} // namespace

bool remove_planted_link(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !(S_ISLNK(st.st_mode) || has_other_names(st)))
        return false;
    return ::unlink(native.constData()) == 0;
}

Status open_plain_file(QFile& file, const QString& path, PlainOpen mode) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a planted pipe must not wait for a reader; cleared below for the file.
    // A file to rewrite is emptied only once it proves to be the transfer's own (below): opened
    // with O_TRUNC, a hard link would empty the file it shares its bytes with.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    QIODevice::OpenMode qt_mode = QIODevice::Unbuffered;
    switch (mode) {
    case PlainOpen::read:
        flags |= O_RDONLY;
        qt_mode |= QIODevice::ReadOnly;
        break;
    case PlainOpen::read_write:
        flags |= O_RDWR | O_CREAT;
        qt_mode |= QIODevice::ReadWrite;
        break;
    case PlainOpen::rewrite:
        flags |= O_WRONLY | O_CREAT;
        qt_mode |= QIODevice::WriteOnly | QIODevice::Truncate;
        break;
    }
    int fd = -1;
    struct stat st {};
    // A symbolic link at the name fails the open (O_NOFOLLOW), a hard link shows in the link
    // count: either name is removed and, but for reading, a file of its own created in its place.
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(native.constData(), flags, 0666);
        if (fd < 0) {
            if (errno == ELOOP && remove_planted_link(path))
                continue;
            return open_failure(path, errno);
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Failure::other(QStringLiteral("%1 no es un archivo").arg(path));
        }
        if (has_other_names(st)) {
            ::close(fd);
            fd = -1;
            if (::unlink(native.constData()) != 0)
                return open_failure(path, errno);
            // Reading finds no file now; writing creates one, or fails if another name came.
            if (mode != PlainOpen::read)
                flags |= O_EXCL;
        }
    }
    if (fd < 0)
        return open_failure(path, ELOOP);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mode == PlainOpen::rewrite && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return open_failure(path, error);
    }
    if (!file.open(fd, qt_mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failure::other(QStringLiteral("no se pudo abrir %1: %2").arg(path, file.errorString()));
    }
    return {};
}

} // namespace orvessa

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

} // namespace

bool remove_planted_link(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return ::unlink(native.constData()) == 0;
}

Status open_plain_file(QFile& file, const QString& path, PlainOpen mode) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a planted pipe must not wait for a reader; cleared below for the file.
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
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        qt_mode |= QIODevice::WriteOnly | QIODevice::Truncate;
        break;
    }
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(native.constData(), flags, 0666);
        if (fd < 0 && !(errno == ELOOP && remove_planted_link(path)))
            return open_failure(path, errno);
    }
    if (fd < 0)
        return open_failure(path, ELOOP);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure::other(QStringLiteral("%1 no es un archivo").arg(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, qt_mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failure::other(QStringLiteral("no se pudo abrir %1: %2").arg(path, file.errorString()));
    }
    return {};
}

} // namespace orvessa

#include "base/plain_files.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace orvessa {

namespace {

Failure open_failure(const QString& path, DWORD error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QString::number(error);
    LocalFree(text);
    return Failure::other(QStringLiteral("no se pudo abrir %1: %2").arg(path, reason));
}

std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

bool remove_planted_link(const QString& path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // A directory link (junction, directory symbolic link) is removed as a directory: only the link goes.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) != 0
                                                   : DeleteFileW(name.c_str()) != 0;
}

Status open_plain_file(QFile& file, const QString& path, PlainOpen mode) {
    remove_planted_link(path);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    QIODevice::OpenMode qt_mode = QIODevice::Unbuffered;
    int crt_flags = _O_BINARY;
    switch (mode) {
    case PlainOpen::read:
        qt_mode |= QIODevice::ReadOnly;
        crt_flags |= _O_RDONLY;
        break;
    case PlainOpen::read_write:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        qt_mode |= QIODevice::ReadWrite;
        crt_flags |= _O_RDWR;
        break;
    case PlainOpen::rewrite:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        qt_mode |= QIODevice::WriteOnly | QIODevice::Truncate;
        crt_flags |= _O_WRONLY;
        break;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a link planted after the removal above is opened itself, never
    // followed, and refused below. FILE_SHARE_DELETE lets a side file be deleted while still open.
    const HANDLE handle =
        CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return open_failure(path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return Failure::other(QStringLiteral("%1 no es un archivo").arg(path));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags);
    if (fd < 0) {
        CloseHandle(handle);
        return open_failure(path, ERROR_TOO_MANY_OPEN_FILES);
    }
    if (!file.open(fd, qt_mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return Failure::other(QStringLiteral("no se pudo abrir %1: %2").arg(path, file.errorString()));
    }
    return {};
}

} // namespace orvessa

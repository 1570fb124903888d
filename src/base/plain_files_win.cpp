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

// A file whose bytes another name shares: written through this name, they would change what that
// other name holds.
bool has_other_names(const BY_HANDLE_FILE_INFORMATION& info) {
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nNumberOfLinks > 1;
}

// The name's own link count, read without following a reparse point; false when it cannot be read.
bool name_has_other_names(const std::wstring& name) {
    const HANDLE handle = CreateFileW(
        name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool shared = GetFileInformationByHandle(handle, &info) && has_other_names(info);
    CloseHandle(handle);
    return shared;
}

} // namespace

bool remove_planted_link(const QString& path) {
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return name_has_other_names(name) && DeleteFileW(name.c_str()) != 0;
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
        // Emptied only once it proves to be the transfer's own (below): CREATE_ALWAYS would empty
        // the file a hard link shares its bytes with.
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        qt_mode |= QIODevice::WriteOnly | QIODevice::Truncate;
        crt_flags |= _O_WRONLY;
        break;
    }
    const std::wstring name = wide(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        // FILE_FLAG_OPEN_REPARSE_POINT: a link planted after the removal above is opened itself,
        // never followed, and refused below. FILE_SHARE_DELETE lets a side file be deleted while
        // still open.
        handle =
            CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return open_failure(path, GetLastError());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
            GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            return Failure::other(QStringLiteral("%1 no es un archivo").arg(path));
        }
        if (has_other_names(info)) {
            // A hard link planted after the removal above: its name goes, and reading finds no
            // file now; writing creates one, or fails if another name came.
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
            if (!DeleteFileW(name.c_str()))
                return open_failure(path, GetLastError());
            disposition = mode == PlainOpen::read ? OPEN_EXISTING : CREATE_NEW;
        }
    }
    if (handle == INVALID_HANDLE_VALUE)
        return open_failure(path, ERROR_CANT_ACCESS_FILE);
    if (mode == PlainOpen::rewrite && !SetEndOfFile(handle)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return open_failure(path, error);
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

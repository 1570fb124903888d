/*
 * Carries out the native file calls with the wide Win32 functions. Paths pass through long_path
 * first, and a failed call is turned by last_error into a SystemError whose flags tell the callers
 * in target_files.cpp whether to wait, copy or try another name. A HANDLE travels as an intptr_t,
 * so NewFile needs no Windows types.
 */
#include "installer/archive/target_files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <system_error>

#include <windows.h>

namespace orvessa::target_files {

namespace {

// The path with the "\\?\" prefix, which lifts the 260-character limit of the plain Win32 calls
// whatever the machine's long-path setting. Such a path must be absolute and clean.
std::wstring long_path(const QString& path) {
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Paths that already carry a device prefix stay as they are. A share needs the UNC form in
    // place of its two backslashes: "\\server\share\a" becomes "\\?\UNC\server\share\a", while
    // "C:\a" becomes "\\?\C:\a".
    if (native.startsWith(QStringLiteral("\\\\?\\")) || native.startsWith(QStringLiteral("\\\\.\\")))
        return native.toStdWString();
    if (native.startsWith(QStringLiteral("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

SystemError last_error() {
    // Read before anything else, since later system calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    SystemError error;
    error.text = QString::fromLocal8Bit(std::system_category().message(static_cast<int>(code))).trimmed();
    error.transient =
        code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    error.cross_device = code == ERROR_NOT_SAME_DEVICE;
    error.exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return error;
}

} // namespace

std::optional<SystemError> create_directory_native(const QString& path) {
    if (!CreateDirectoryW(long_path(path).c_str(), nullptr))
        return last_error();
    return std::nullopt;
}

std::optional<SystemError> rename_native(const QString& from, const QString& to) {
    // MOVEFILE_COPY_ALLOWED is left out on purpose of the flags: a move between volumes then fails
    // with ERROR_NOT_SAME_DEVICE, and move_replacing makes the copy under a temporary name
    // instead.
    if (!MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return std::nullopt;
}

std::optional<SystemError> create_new_native(const QString& path, std::intptr_t& handle) {
    // CREATE_NEW fails on any entry of that name, a link or junction included, so nothing is
    // opened through one.
    const HANDLE file =
        CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // INVALID_HANDLE_VALUE is -1 as an integer, the same value NewFile uses for "no file", so a
    // handle stored below is distinct from it.
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    handle = reinterpret_cast<std::intptr_t>(file);
    return std::nullopt;
}

std::optional<SystemError> write_native(std::intptr_t handle, const char* data, std::size_t length) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    while (length > 0) {
        // WriteFile takes a 32-bit length, so a larger block goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls when each writes its whole piece.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return last_error();
        data += written;
        length -= written;
    }
    return std::nullopt;
}

std::optional<SystemError> close_native(std::intptr_t handle) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(handle)))
        return last_error();
    return std::nullopt;
}

} // namespace orvessa::target_files

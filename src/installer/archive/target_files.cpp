/*
 * Puts files and folders in their final place on either platform, on top of small native calls
 * that report a failure as a SystemError. Its flags steer the code here: transient leads to
 * another attempt, cross_device to a copy, exists to the next temporary name or to a look at what
 * is already there. move_replacing tries a plain rename first and otherwise copies beside the
 * target and renames that copy. NewFile owns one open handle, with -1 meaning none, and turns
 * native errors into Status values.
 */
#include "installer/archive/target_files.h"

#include "base/fs_links.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace orvessa::target_files {

namespace {

// Waits between attempts, some 4.6 s in all: long enough for a scanner to finish with a file,
// short enough that a file held for good fails the installation soon.
constexpr int RETRY_PAUSES_MS[] = {25, 50, 100, 200, 400, 800, 1000, 1000, 1000, 1000};
// Temporary names tried beside a target before giving up: another file of the package, or one a
// killed run left, may hold the first ones.
constexpr int TEMPORARY_NAMES = 100;
constexpr qint64 COPY_BLOCK = 256 * 1024;

// The first attempt comes before the pauses, so ten pauses allow eleven attempts at most, and an
// error that is not transient ends the loop at once. The error returned is that of the last
// attempt, with its flags, so move_replacing can still see cross_device.
std::optional<SystemError> rename_waiting_out_locks(const QString& from, const QString& to) {
    std::optional<SystemError> error = rename_native(from, to);
    for (const int pause : RETRY_PAUSES_MS) {
        if (!error || !error->transient)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        error = rename_native(from, to);
    }
    return error;
}

// A file created new beside `to` for its copy: ".name.part", else ".name.part-2", and so on.
Result<NewFile> create_temporary(const QString& to, QString& temporary) {
    const QFileInfo target(to);
    const QString base =
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".part");
    for (int attempt = 1; attempt <= TEMPORARY_NAMES; ++attempt) {
        temporary = attempt == 1 ? base : base + u'-' + QString::number(attempt);
        std::intptr_t handle = -1;
        const std::optional<SystemError> error = create_new_native(temporary, handle);
        if (!error)
            return NewFile::adopt(handle);
        // Only a taken name leads to the next one; with another error, such as a missing folder, a
        // different name would not help.
        if (!error->exists)
            return Failure::other(error->text);
    }
    return Failure::other(QStringLiteral("no queda un nombre temporal libre junto a «%1»").arg(to));
}

// Closes `to` after the last block, so that a write error which shows up at closing fails the copy
// before the rename. After a failed read or write the file is still open and the caller has to
// close it.
Status copy_into(const QString& from, NewFile& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return Failure::other(source.errorString());
    const auto block = std::make_unique<char[]>(COPY_BLOCK);
    for (;;) {
        const qint64 n = source.read(block.get(), COPY_BLOCK);
        if (n < 0)
            return Failure::other(source.errorString());
        if (n == 0)
            return to.close();
        if (Status written = to.write(block.get(), std::size_t(n)); !written)
            return written;
    }
}

Status copy_then_rename(const QString& from, const QString& to) {
    QString temporary;
    Result<NewFile> created = create_temporary(to, temporary);
    if (!created)
        return created.failure();
    Status copied = copy_into(from, *created);
    // The copy keeps the staged file's permission bits (the main executable's execute bit).
    if (copied && !QFile::setPermissions(temporary, QFile::permissions(from)))
        copied = Failure::other(QStringLiteral("no se pudieron copiar los permisos de «%1»").arg(from));
    // Windows does not delete an open file unless it was opened with delete sharing, which
    // create_new_native does not ask for, so the handle is closed first. If copy_into has already
    // closed it, this close does nothing.
    if (!copied) {
        (void)created->close();
        QFile::remove(temporary);
        return copied;
    }
    if (auto error = rename_waiting_out_locks(temporary, to)) {
        QFile::remove(temporary);
        return Failure::other(error->text);
    }
    // The source goes last: until `to` holds the complete copy, a failure leaves the staged file
    // where it was. The result is not checked, as the target is already in place.
    QFile::remove(from);
    return {};
}

} // namespace

Status make_directory(const QString& path) {
    const std::optional<SystemError> error = create_directory_native(path);
    if (!error)
        return {};
    if (error->exists) {
        // isDir() follows links, so a link to a folder passes it and needs the second test.
        const QFileInfo info(path);
        if (info.isDir() && !is_link(info))
            return {};
    }
    return Failure::other(error->text);
}

Status move_replacing(const QString& from, const QString& to) {
    const std::optional<SystemError> error = rename_waiting_out_locks(from, to);
    if (!error)
        return {};
    if (error->cross_device)
        return copy_then_rename(from, to);
    return Failure::other(error->text);
}

NewFile NewFile::adopt(std::intptr_t handle) {
    NewFile file;
    file.handle = handle;
    return file;
}

NewFile::NewFile(NewFile&& other) noexcept : handle(std::exchange(other.handle, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    // Without this test, moving a file onto itself would close it and lose the handle.
    if (this != &other) {
        (void)close();
        handle = std::exchange(other.handle, -1);
    }
    return *this;
}

NewFile::~NewFile() {
    (void)close();
}

Result<NewFile> NewFile::create(const QString& path) {
    std::intptr_t handle = -1;
    if (const std::optional<SystemError> error = create_new_native(path, handle))
        return Failure::other(error->text);
    return adopt(handle);
}

Status NewFile::write(const char* data, std::size_t length) {
    if (const std::optional<SystemError> error = write_native(handle, data, length))
        return Failure::other(error->text);
    return {};
}

Status NewFile::close() {
    if (handle == -1)
        return {};
    // The handle is cleared before the native call, so a failed close is not repeated and a later
    // close() returns at once. The destructor drops the error: a caller who must know that the
    // data was written calls close() itself.
    const std::optional<SystemError> error = close_native(std::exchange(handle, -1));
    if (error)
        return Failure::other(error->text);
    return {};
}

} // namespace orvessa::target_files

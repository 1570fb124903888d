/*
 * Keeps a download's bytes on disk: an archive filled from its front, and a side file for each
 * range that arrives ahead of it, named by the range's first byte. Writes go to either one, and
 * `drain` appends a side file to the archive and deletes it once the archive has reached that
 * range. No method remembers how many bytes count: the caller passes that number on every call,
 * and `fit` cuts the file back to it before new bytes are added.
 */
#include "installer/transfer_files.h"

#include "installer/https_get.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace orvessa {

namespace {

Status write_failure(const QFile& file) {
    return Failure::other(
        QStringLiteral("no se pudo escribir %1: %2").arg(file.fileName(), file.errorString()));
}

// Zero bytes written counts as a failure, otherwise the loop would never end.
Status write_all(QFile& file, const char* data, qint64 size) {
    // A write cut short reports no error of its own; the next one says why (a full disk).
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0)
            return write_failure(file);
        done += n;
    }
    return {};
}

} // namespace

// For start 26214400 the name is "<archive>.26214400.part". `remove_side_files` matches this same
// shape, so the two must change together.
QString side_file_path(const QString& save_path, qint64 start) {
    return save_path + u'.' + QString::number(start) + QStringLiteral(".part");
}

void remove_side_files(const QString& save_path) {
    const QFileInfo archive(save_path);
    const QDir dir = archive.absoluteDir();
    // "<archive>.<digits>.part", compared by hand, without name filters: this runs on the worker
    // thread, and a regular expression matched there (name filters are one) leaves a thread_local
    // (PCRE's JIT stack) whose destructor, with MinGW's emulated TLS, reads storage already freed
    // when the thread ends.
    const QString prefix = archive.fileName() + u'.';
    const QString suffix = QStringLiteral(".part");
    const QStringList candidates = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& candidate : candidates) {
        // The length test demands at least one digit. For "pkg.zip", prefix and suffix take 8 + 5
        // characters: "pkg.zip.part" (12) passes both other tests by sharing a dot, and
        // "pkg.zip..part" (13) would pass `all_of` with no digits at all.
        if (candidate.size() <= prefix.size() + suffix.size() || !candidate.startsWith(prefix) ||
            !candidate.endsWith(suffix))
            continue;
        const QStringView digits =
            QStringView(candidate).mid(prefix.size(), candidate.size() - prefix.size() - suffix.size());
        const bool numbered =
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (numbered)
            QFile::remove(dir.filePath(candidate));
    }
}

// Side files in use are deleted from disk too; the archive stays.
TransferFiles::~TransferFiles() {
    drop_all_sides();
}

Status TransferFiles::open_archive() {
    if (archive.isOpen())
        return {};
    archive.setFileName(save_path);
    // ReadWrite: created when missing, never emptied by opening.
    if (!archive.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Failure::other(
            QStringLiteral("no se pudo abrir %1: %2").arg(save_path, archive.errorString()));
    return {};
}

// Leaves the file exactly `size` bytes long and positioned at its end. A longer file holds the
// rest of a write that failed midway: with 1000 bytes held and 200 more written before the
// failure, the next call cuts 1200 back to 1000. A shorter one has lost bytes, and growing it
// would only hide the gap.
Status TransferFiles::fit(QFile& file, qint64 size) {
    const qint64 actual = file.size();
    if (actual < size)
        return Failure::other(
            QStringLiteral("%1 tiene %2 bytes y debía tener %3").arg(file.fileName()).arg(actual).arg(size));
    if (actual > size && !file.resize(size))
        return write_failure(file);
    if (!file.seek(size))
        return write_failure(file);
    return {};
}

Status TransferFiles::write_archive(qint64 prefix, const char* data, qint64 size) {
    Status outcome = open_archive();
    if (outcome.ok())
        outcome = fit(archive, prefix);
    if (outcome.ok())
        outcome = write_all(archive, data, size);
    return outcome;
}

Status TransferFiles::write_side(qint64 start, qint64 held, const char* data, qint64 size) {
    std::unique_ptr<QFile>& side = sides[start];
    if (!side) {
        side = std::make_unique<QFile>(side_file_path(save_path, start));
        if (!side->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            const Status failure = Failure::other(
                QStringLiteral("no se pudo abrir %1: %2").arg(side->fileName(), side->errorString()));
            // Without this the map would keep an unopened file, and the next call would skip
            // opening it. `side` dangles from here on, so the message is built first.
            sides.erase(start);
            return failure;
        }
    }
    // A leftover file of the same name opens with its old bytes; a first write with `held` 0
    // empties it.
    Status outcome = fit(*side, held);
    if (outcome.ok())
        outcome = write_all(*side, data, size);
    return outcome;
}

Status TransferFiles::empty_archive() {
    Status outcome = open_archive();
    if (outcome.ok() && archive.size() > 0 && !archive.resize(0))
        outcome = write_failure(archive);
    return outcome;
}

// On success the archive is `prefix + held` bytes long. The side file goes only after the whole
// copy, so a failed drain can be repeated with the same numbers: `fit` cuts off what was partly
// appended.
Status TransferFiles::drain(qint64 start, qint64 held, qint64 prefix) {
    const auto it = sides.find(start);
    if (it == sides.end())
        return Failure::other(QStringLiteral("falta el tramo guardado desde el byte %1").arg(start));
    Status outcome = open_archive();
    if (outcome.ok())
        outcome = fit(archive, prefix);
    if (outcome.ok())
        outcome = append_copy(*it->second, held, prefix);
    if (outcome.ok())
        drop_side(start);
    return outcome;
}

Status TransferFiles::append_copy(QFile& from, qint64 bytes, qint64 at) {
    qint64 done = 0;
#ifdef Q_OS_LINUX
    // In the kernel: the bytes need not pass through this process.
    loff_t in_offset = 0;
    loff_t out_offset = at;
    while (done < bytes) {
        const ssize_t n = ::copy_file_range(from.handle(), &in_offset, archive.handle(), &out_offset,
                                            static_cast<size_t>(bytes - done), 0);
        if (n <= 0)
            break; // not supported here, or a failure the plain copy below reports
        done += n;
    }
#endif
    // The kernel copy moves its own offsets, not the files' positions, so both are set here to
    // continue after the `done` bytes already copied.
    if (!from.seek(done) || !archive.seek(at + done))
        return write_failure(archive);
    std::vector<char> block(static_cast<size_t>(BLOCK_SIZE));
    while (done < bytes) {
        const qint64 n = from.read(block.data(), std::min<qint64>(BLOCK_SIZE, bytes - done));
        if (n <= 0)
            return Failure::other(
                QStringLiteral("no se pudo leer %1: %2").arg(from.fileName(), from.errorString()));
        const Status written = write_all(archive, block.data(), n);
        if (!written.ok())
            return written;
        done += n;
    }
    return {};
}

// Closed before removal, since Windows refuses to delete an open file. `start` is taken by value
// because `drop_all_sides` passes a map key that the erase destroys.
void TransferFiles::drop_side(qint64 start) {
    const auto it = sides.find(start);
    if (it != sides.end()) {
        it->second->close();
        sides.erase(it);
    }
    QFile::remove(side_file_path(save_path, start));
}

void TransferFiles::drop_all_sides() {
    while (!sides.empty())
        drop_side(sides.begin()->first);
}

} // namespace orvessa

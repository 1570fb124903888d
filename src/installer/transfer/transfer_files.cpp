#include "installer/transfer/transfer_files.h"

#include "base/plain_files.h"
#include "installer/transfer/https_get.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace orvessa {

namespace {

Status write_failure(const QString& path, const QFile& file) {
    return Failure::other(QStringLiteral("no se pudo escribir %1: %2").arg(path, file.errorString()));
}

Status write_all(const QString& path, QFile& file, const char* data, qint64 size) {
    // A write cut short reports no error of its own; the next one says why (a full disk).
    for (qint64 done = 0; done < size;) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0)
            return write_failure(path, file);
        done += n;
    }
    return {};
}

// The first byte a side file's name gives, or nothing for any other name.
std::optional<qint64> side_file_start(const QString& name, const QString& prefix) {
    // "<archive>.<digits>.part", compared by hand, without name filters: this runs on the worker
    // thread, and a regular expression matched there (name filters are one) leaves a thread_local
    // (PCRE's JIT stack) whose destructor, with MinGW's emulated TLS, reads storage already freed
    // when the thread ends.
    const QString suffix = QStringLiteral(".part");
    if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QStringView digits =
        QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return digits.toLongLong();
}

} // namespace

QString side_file_path(const QString& save_path, qint64 start) {
    return save_path + u'.' + QString::number(start) + QStringLiteral(".part");
}

std::vector<SideFileOnDisk> find_side_files(const QString& save_path) {
    const QFileInfo archive(save_path);
    const QDir dir = archive.absoluteDir();
    const QString prefix = archive.fileName() + u'.';
    std::vector<SideFileOnDisk> found;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const std::optional<qint64> start = side_file_start(name, prefix);
        if (!start)
            continue;
        const QString path = dir.filePath(name);
        if (remove_planted_link(path))
            continue;
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink())
            found.push_back({*start, info.size()});
    }
    std::sort(found.begin(), found.end(),
              [](const SideFileOnDisk& a, const SideFileOnDisk& b) { return a.start < b.start; });
    return found;
}

void remove_side_files(const QString& save_path) {
    const QFileInfo archive(save_path);
    const QDir dir = archive.absoluteDir();
    const QString prefix = archive.fileName() + u'.';
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (side_file_start(name, prefix))
            QFile::remove(dir.filePath(name)); // a link goes itself, never what it points to
    }
}

Status BlockFile::open() {
    if (file.isOpen())
        return {};
    return open_plain_file(file, file_path, PlainOpen::read_write);
}

Status BlockFile::fit(qint64 size) {
    const qint64 actual = file.size();
    if (actual < size)
        return Failure::other(
            QStringLiteral("%1 tiene %2 bytes y debía tener %3").arg(file_path).arg(actual).arg(size));
    if (actual > size && !file.resize(size))
        return write_failure(file_path, file);
    if (!file.seek(size))
        return write_failure(file_path, file);
    return {};
}

Status BlockFile::write(qint64 held, const char* data, qint64 size) {
    Status outcome = open();
    if (outcome.ok())
        outcome = fit(held);
    if (outcome.ok())
        outcome = write_all(file_path, file, data, size);
    return outcome;
}

Status BlockFile::empty() {
    Status outcome = open();
    if (outcome.ok() && file.size() > 0 && !file.resize(0))
        outcome = write_failure(file_path, file);
    return outcome;
}

Status BlockFile::append_from(const QString& from_path, qint64 bytes, qint64 held) {
    if (Status ready = open(); !ready)
        return ready;
    if (Status fitted = fit(held); !fitted)
        return fitted;
    QFile from;
    if (Status opened = open_plain_file(from, from_path, PlainOpen::read); !opened)
        return opened;
    if (from.size() < bytes)
        return Failure::other(
            QStringLiteral("%1 tiene %2 bytes y debía tener %3").arg(from_path).arg(from.size()).arg(bytes));
    qint64 done = 0;
#ifdef Q_OS_LINUX
    // In the kernel: the bytes need not pass through this process.
    loff_t in_offset = 0;
    loff_t out_offset = held;
    while (done < bytes) {
        const ssize_t n = ::copy_file_range(from.handle(), &in_offset, file.handle(), &out_offset,
                                            static_cast<size_t>(bytes - done), 0);
        if (n <= 0)
            break; // not supported here, or a failure the plain copy below reports
        done += n;
    }
#endif
    if (!from.seek(done) || !file.seek(held + done))
        return write_failure(file_path, file);
    std::vector<char> block(static_cast<size_t>(BLOCK_SIZE));
    while (done < bytes) {
        const qint64 n = from.read(block.data(), std::min<qint64>(BLOCK_SIZE, bytes - done));
        if (n <= 0)
            return Failure::other(
                QStringLiteral("no se pudo leer %1: %2").arg(from_path, from.errorString()));
        if (Status written = write_all(file_path, file, block.data(), n); !written)
            return written;
        done += n;
    }
    return {};
}

} // namespace orvessa

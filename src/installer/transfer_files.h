// The files a parallel transfer writes: the archive, always a contiguous prefix of the package, and
// one side file per range that arrives ahead of it, named after the range's first byte.
#pragma once

#include "startup/result.h"

#include <QFile>
#include <QString>

#include <map>
#include <memory>

namespace orvessa {

// "<save_path>.<start>.part"
QString side_file_path(const QString& save_path, qint64 start);
// Deletes every side file of `save_path` (what a killed run left); failures are ignored.
void remove_side_files(const QString& save_path);

class TransferFiles {
public:
    explicit TransferFiles(QString save_path) : save_path(std::move(save_path)) {}
    ~TransferFiles();
    TransferFiles(const TransferFiles&) = delete;
    TransferFiles& operator=(const TransferFiles&) = delete;

    // Each write first makes its file end exactly at the byte count held so far (`prefix`, `held`),
    // cutting off what a write cut short by a full disk left behind, and hands the block to the
    // operating system before it returns.
    Status write_archive(qint64 prefix, const char* data, qint64 size);
    Status write_side(qint64 start, qint64 held, const char* data, qint64 size);
    Status empty_archive();
    // Appends the first `held` bytes of the side file of `start` to the archive, which holds
    // `prefix` bytes, then deletes the side file.
    Status drain(qint64 start, qint64 held, qint64 prefix);
    void drop_side(qint64 start);
    void drop_all_sides();

private:
    Status open_archive();
    Status fit(QFile& file, qint64 size);
    Status append_copy(QFile& from, qint64 bytes, qint64 at);

    const QString save_path;
    QFile archive;
    std::map<qint64, std::unique_ptr<QFile>> sides;
};

} // namespace orvessa

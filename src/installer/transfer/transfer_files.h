// The files a parallel transfer writes: the archive, always a contiguous prefix of the package, and
// one side file per segment that arrives ahead of it, named after the segment's first byte. Side
// files outlive a run that does not finish; the next run adopts them.
#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

#include <vector>

namespace orvessa {

// "<save_path>.<start>.part"
QString side_file_path(const QString& save_path, qint64 start);

struct SideFileOnDisk {
    qint64 start = 0;
    qint64 size = 0;
};
// The side files of `save_path`, by first byte. A link planted at such a name is removed, not listed.
std::vector<SideFileOnDisk> find_side_files(const QString& save_path);
// Deletes every side file of `save_path`; failures are ignored.
void remove_side_files(const QString& save_path);

// One file written in blocks, opened on first use without following a link at its name. Each
// write first makes the file end exactly at the byte count held so far, cutting off what a write cut
// short by a full disk left behind, and hands the block to the operating system before it returns.
class BlockFile {
public:
    explicit BlockFile(QString path) : file_path(std::move(path)) {}
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    const QString& path() const { return file_path; }
    Status write(qint64 held, const char* data, qint64 size);
    Status empty();
    // Appends the first `bytes` of the file at `from` to this one, which holds `held` bytes.
    Status append_from(const QString& from, qint64 bytes, qint64 held);
    void close() { file.close(); }

private:
    Status open();
    Status fit(qint64 size);

    const QString file_path;
    QFile file;
};

} // namespace orvessa

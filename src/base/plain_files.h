// The transfer's own files (archive, resume record, side files) opened without following a link
// planted at their names: such a link (symbolic, or a hard link: another name for a file elsewhere)
// would make the launcher append package bytes to, or write JSON over, that file.
#pragma once

#include "base/result.h"

#include <QFile>
#include <QString>

namespace orvessa {

enum class PlainOpen {
    read,       // an existing file, for reading
    read_write, // created when missing, never emptied by opening
    rewrite,    // created when missing, emptied
};

// Opens `path` into `file` (unbuffered) as a regular file of its own. A symbolic link at the name (on
// Windows any reparse point: symbolic link, junction, mount point), or a file with more than one
// hard link, is removed first, never followed or written, and a real file is created in its place
// (reading then finds none); a name held by anything else that is not a regular file (a directory,
// a pipe) fails. `rewrite` empties the file only after these checks.
Status open_plain_file(QFile& file, const QString& path, PlainOpen mode);

// Removes a link planted at `path` (a symbolic link, or a name of a file with more than one hard
// link), not what it points to nor the file's other names. True when there was one.
bool remove_planted_link(const QString& path);

} // namespace orvessa
